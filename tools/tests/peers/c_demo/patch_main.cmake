# patch_c_demo_main(SOURCE DESTINATION): writes our copy of c_demo's main.c.
#
# c_demo listens on 0.0.0.0:5555 over UDP, fixed at compile time. A test binds
# to loopback only, on a port free at the time, over UDP or TCP, and keeps the
# files c_demo writes (its A2L) in a directory of its own. So our copy:
#   - binds to 127.0.0.1;
#   - takes the port, the transport and that directory from its command line:
#     c_demo PORT udp|tcp DIRECTORY;
#   - waits, before its main loop, until its server's threads are up: the loop
#     checks the server on its first turn and quits with "XCP Server failed"
#     when they are not up yet;
#   - then says "c_demo: ready" on standard error (or "c_demo: server not up"),
#     which is when its A2L has every measurement, for the test to wait on.
# Everything else is c_demo as it comes. Each change must find its place
# exactly once, so that a new XCPlite that moved one fails here, loudly.

function(_c_demo_replace content_var pattern replacement what)
  set(content "${${content_var}}")
  string(REGEX MATCH "${pattern}" found "${content}")
  set(first -1)
  set(last -1)
  if(NOT found STREQUAL "")
    string(FIND "${content}" "${found}" first)
    string(FIND "${content}" "${found}" last REVERSE)
  endif()
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "c_demo's main.c: expected ${what} exactly once: "
                        "this XCPlite does not fit patch_main.cmake")
  endif()
  # The text found is replaced as it stands: REGEX REPLACE would read the
  # backslashes of the C code put in.
  string(REPLACE "${found}" "${replacement}" patched "${content}")
  set(${content_var} "${patched}" PARENT_SCOPE)
endfunction()

function(patch_c_demo_main source destination)
  file(READ "${source}" main)

  _c_demo_replace(main "#define OPTION_USE_TCP [^\n]*" "#define OPTION_USE_TCP c_demo_use_tcp"
                  "#define OPTION_USE_TCP")
  _c_demo_replace(main "#define OPTION_SERVER_PORT [^\n]*" "#define OPTION_SERVER_PORT c_demo_port"
                  "#define OPTION_SERVER_PORT")
  _c_demo_replace(main "#define OPTION_SERVER_ADDR [^\n]*" "#define OPTION_SERVER_ADDR {127, 0, 0, 1}"
                  "#define OPTION_SERVER_ADDR")

  set(arguments [=[
#include <stdlib.h> // for strtoul
#include <unistd.h> // for chdir

// Set from the command line (tests run c_demo on loopback, on a free port)
static bool c_demo_use_tcp = false;
static uint16_t c_demo_port = 0;

int main(int argc, char **argv) {
    {
        char *end = NULL;
        unsigned long port = argc == 4 ? strtoul(argv[1], &end, 10) : 0;
        bool udp = argc == 4 && strcmp(argv[2], "udp") == 0;
        bool tcp = argc == 4 && strcmp(argv[2], "tcp") == 0;
        if (argc != 4 || end == argv[1] || *end != '\0' || port == 0 || port > 65535 || (!udp && !tcp)) {
            fprintf(stderr, "usage: c_demo PORT udp|tcp DIRECTORY\n");
            return 2;
        }
        if (chdir(argv[3]) != 0) {
            perror(argv[3]);
            return 2;
        }
        c_demo_port = (uint16_t)port;
        c_demo_use_tcp = tcp;
    }
]=])
  _c_demo_replace(main "int main\\(void\\) {\n" "${arguments}" "int main(void)")

  set(ready [=[
    // The main loop quits when the server's threads are not up on its first turn
    for (int waited_ms = 0; !XcpEthServerStatus() && waited_ms < 10000; waited_ms++) {
        sleepUs(1000);
    }
    fprintf(stderr, XcpEthServerStatus() ? "c_demo: ready\n" : "c_demo: server not up\n");

    uint32_t delay_us = 1000;
    while (running) {
]=])
  _c_demo_replace(main "    uint32_t delay_us = 1000;\n    while \\(running\\) {\n" "${ready}"
                  "the main loop's start")

  file(WRITE "${destination}" "${main}")
endfunction()
