/* manifest_check PROGRAM...: each program carries the application manifest
 * that Windows reads before it starts it (RT_MANIFEST, resource 1), read back
 * as the loader finds it, and the manifest declares the program aware of long
 * paths (longPathAware true, in the 2016 WindowsSettings namespace) and to run
 * as its invoker. */
#include <stdio.h>
#include <string.h>

#include <windows.h>

static const char kSettingsNamespace[] = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";

/* The text of the first element named `name` (with any namespace prefix),
 * without surrounding blanks, into `value`; 0 when there is none. */
static int element_text(const char *xml, const char *name, char *value, size_t room) {
    const char *at = xml;
    const size_t length = strlen(name);
    while ((at = strstr(at, name)) != NULL) {
        const char *tag = at;
        while (tag > xml && tag[-1] != '<' && tag[-1] != ' ' && tag[-1] != '/' && tag[-1] != '>') --tag;
        if (tag > xml && tag[-1] == '<' && (tag == at || at[-1] == ':') && at[length] == '>') {
            const char *text = at + length + 1, *end = strchr(text, '<');
            size_t n;
            if (end == NULL) return 0;
            while (text < end && strchr(" \t\r\n", *text)) ++text;
            while (end > text && strchr(" \t\r\n", end[-1])) --end;
            n = (size_t)(end - text) < room - 1 ? (size_t)(end - text) : room - 1;
            memcpy(value, text, n);
            value[n] = 0;
            return 1;
        }
        at += length;
    }
    return 0;
}

static int check(const char *program) {
    HMODULE module = LoadLibraryExA(program, NULL, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC found;
    char xml[8192], value[64];
    DWORD size;
    int failures = 0;
    if (module == NULL) {
        fprintf(stderr, "%s: cannot be read (error %lu)\n", program, (unsigned long)GetLastError());
        return 1;
    }
    found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24) /* RT_MANIFEST */);
    if (found == NULL) {
        fprintf(stderr, "%s: no application manifest\n", program);
        FreeLibrary(module);
        return 1;
    }
    size = SizeofResource(module, found);
    if (size >= sizeof xml) size = sizeof xml - 1;
    memcpy(xml, LockResource(LoadResource(module, found)), size);
    xml[size] = 0;
    FreeLibrary(module);

    if (strstr(xml, kSettingsNamespace) == NULL) {
        fprintf(stderr, "%s: the manifest has no %s settings\n", program, kSettingsNamespace);
        ++failures;
    }
    if (!element_text(xml, "longPathAware", value, sizeof value) || strcmp(value, "true") != 0) {
        fprintf(stderr, "%s: the manifest does not declare longPathAware true\n", program);
        ++failures;
    }
    if (strstr(xml, "<requestedExecutionLevel level=\"asInvoker\"") == NULL) {
        fprintf(stderr, "%s: the manifest does not ask to run as its invoker\n", program);
        ++failures;
    }
    if (failures == 0) printf("%s: longPathAware, asInvoker\n", program);
    return failures;
}

int main(int argc, char **argv) {
    int failures = 0, i;
    if (argc < 2) {
        fprintf(stderr, "usage: manifest_check PROGRAM...\n");
        return 2;
    }
    for (i = 1; i < argc; ++i) failures += check(argv[i]);
    return failures == 0 ? 0 : 1;
}
