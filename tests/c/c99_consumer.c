/* A C99 consumer and producer in one: proves the public header is plain C and
 * that the built library loads, attaches and does its job through its hooks. */
#include <stdio.h>
#include <string.h>

#include "tamsel.h"

/* Logs a packet and a comment through the public header, takes them back in order and then expects
   an empty buffer, counting failed checks here so that one run reports them all and the exit code
   tells the outcome. */
static int failures = 0;
/* Evaluates its condition once, so calls with effects can stand inside it. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                               \
        }                                                             \
    } while (0)

int main(void) {
    const uint8_t connect[2] = {0xFF, 0x00};
    uint8_t payload[64];
    uint16_t length = 0;
    /* Matches neither expected type, so a call that left it unwritten would fail. */
    uint8_t type = 0xAA;
    uint32_t timestamp = 0;

    ClearBuffer();
    CHECK(CaptureOptions(1, 1, 0, 0) == 1);
    CHECK(AddXcpCommand(connect, sizeof connect, XcpFromMaster) == 1);
    CHECK(AddComment("hello from C") == 1);

    CHECK(GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp) == 2);
    CHECK(length == 2 && type == XcpFromMaster && memcmp(payload, connect, 2) == 0);
    CHECK(GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp) == 1);
    /* The length includes the terminating zero, 12 characters plus 1, which is what lets strcmp
       read the payload. */
    CHECK(type == Comment && length == 13 && strcmp((const char *)payload, "hello from C") == 0);
    CHECK(GetXcpCommand(sizeof payload, payload, &length, &type, &timestamp) == TAMSEL_NOTHING_TAKEN);
    /* Still 13 from the comment unless the empty take resets it. */
    CHECK(length == 0);
    ClearBuffer();

    if (failures == 0) printf("c99 consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
