/* version_resource_check FILE VERSION: FILE (a DLL or program) carries the
 * version resource that Windows shows in its properties, read the way Explorer
 * reads it (GetFileVersionInfo, VerQueryValue): the fixed part and the strings
 * both give VERSION, the file's own name and Tamsel's licence. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

static int failures;

static void fail(const char *what, const char *found) {
    fprintf(stderr, "version resource: %s%s%s\n", what, found ? ": " : "", found ? found : "");
    ++failures;
}

static const char *string_value(void *info, const char *name) {
    char path[128];
    char *value = NULL;
    UINT size = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    if (!VerQueryValueA(info, path, (void **)&value, &size) || size == 0) return NULL;
    return value;
}

static void expect_string(void *info, const char *name, const char *expected) {
    const char *value = string_value(info, name);
    if (value == NULL) {
        fail(name, "missing");
    } else if (strcmp(value, expected) != 0) {
        char what[256];
        snprintf(what, sizeof what, "%s is not '%s'", name, expected);
        fail(what, value);
    }
}

int main(int argc, char **argv) {
    const char *file, *version, *base, *suffix;
    unsigned major, minor, patch;
    DWORD handle = 0, size;
    void *info;
    DWORD version_ms, version_ls;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT fixed_size = 0;
    const char *copyright;

    if (argc != 3 || sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "usage: version_resource_check FILE MAJOR.MINOR.PATCH\n");
        return 2;
    }
    file = argv[1];
    version = argv[2];
    version_ms = (DWORD)major << 16 | minor;
    version_ls = (DWORD)patch << 16;
    size = GetFileVersionInfoSizeA(file, &handle);
    if (size == 0) {
        fprintf(stderr, "%s: no version resource (error %lu)\n", file, (unsigned long)GetLastError());
        return 1;
    }
    info = malloc(size);
    if (info == NULL || !GetFileVersionInfoA(file, 0, size, info)) {
        fprintf(stderr, "%s: the version resource cannot be read\n", file);
        return 1;
    }

    if (!VerQueryValueA(info, "\\", (void **)&fixed, &fixed_size) || fixed_size < sizeof *fixed) {
        fail("no fixed file information", NULL);
    } else {
        if (fixed->dwSignature != 0xFEEF04BDu) fail("the fixed file information has a bad signature", NULL);
        if (fixed->dwFileVersionMS != version_ms || fixed->dwFileVersionLS != version_ls)
            fail("the fixed file version is not the one given", NULL);
        if (fixed->dwProductVersionMS != version_ms || fixed->dwProductVersionLS != version_ls)
            fail("the fixed product version is not the one given", NULL);
        suffix = strrchr(file, '.');
        if (fixed->dwFileType != (suffix && _stricmp(suffix, ".dll") == 0 ? VFT_DLL : VFT_APP))
            fail("the file type is neither that of a DLL for a .dll nor that of a program", NULL);
    }

    base = strrchr(file, '\\');
    if (base == NULL) base = strrchr(file, '/');
    base = base ? base + 1 : file;
    expect_string(info, "FileVersion", version);
    expect_string(info, "ProductVersion", version);
    expect_string(info, "ProductName", "Tamsel");
    expect_string(info, "OriginalFilename", base);
    copyright = string_value(info, "LegalCopyright");
    if (copyright == NULL || strstr(copyright, "Apache-2.0") == NULL) fail("LegalCopyright does not name Apache-2.0", copyright);
    if (string_value(info, "FileDescription") == NULL) fail("no FileDescription", NULL);

    free(info);
    if (failures == 0) printf("%s: version %s, as Windows shows it\n", base, version);
    return failures == 0 ? 0 : 1;
}
