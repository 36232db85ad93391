/* A program of a Tamsel user, built against an installed Tamsel: as a
 * consumer it switches capture on, starts itself again as a producer, and
 * checks that every packet and the comment the producer logged come back
 * whole and in order through the installed library.
 *   tamsel_consumer            consumer (exit 0: everything arrived)
 *   tamsel_consumer produce    producer */
#include <stdio.h>
#include <string.h>

#include <tamsel.h>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

#if !defined(TAMSEL_VERSION_MAJOR) || !defined(TAMSEL_VERSION_MINOR) || !defined(TAMSEL_VERSION_PATCH)
#error "tamsel.h carries no version"
#endif

#define PACKETS 100

static void make_packet(int i, uint8_t *packet, uint16_t *length) {
    int k;
    *length = (uint16_t)(2 + i % 7);
    packet[0] = 0xFF; /* CONNECT: a command, kept by default */
    for (k = 1; k < *length; ++k) packet[k] = (uint8_t)(i + k);
}

static int produce(void) {
    uint8_t packet[16];
    uint16_t length;
    int i;
    for (i = 0; i < PACKETS; ++i) {
        make_packet(i, packet, &length);
        if (AddXcpCommand(packet, length, XcpFromMaster) != 1) return 1;
    }
    return AddComment("producer done") == 1 ? 0 : 1;
}

static int run_producer(const char *self) {
#ifdef _WIN32
    return (int)_spawnl(_P_WAIT, self, self, "produce", (const char *)NULL);
#else
    char *argv[3];
    pid_t pid;
    int status = 0;
    argv[0] = (char *)self;
    argv[1] = (char *)"produce";
    argv[2] = NULL;
    if (posix_spawn(&pid, self, NULL, NULL, argv, environ) != 0) return -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

static int consume(const char *self) {
    uint8_t expected[16], payload[64];
    uint16_t expected_length, length;
    uint8_t type;
    uint32_t ms;
    int i, status;

    ClearBuffer();
    if (CaptureOptions(1, 1, 0, 0) != 1) {
        fprintf(stderr, "consumer: capture did not switch on (the library did not attach?)\n");
        return 1;
    }
    status = run_producer(self);
    if (status != 0) {
        fprintf(stderr, "consumer: the producer failed (%d)\n", status);
        return 1;
    }
    for (i = 0; i < PACKETS; ++i) {
        make_packet(i, expected, &expected_length);
        if (GetXcpCommand(sizeof payload, payload, &length, &type, &ms) < 1 || type != XcpFromMaster ||
            length != expected_length || memcmp(payload, expected, length) != 0) {
            fprintf(stderr, "consumer: packet %d did not arrive whole\n", i);
            return 1;
        }
    }
    if (GetXcpCommand(sizeof payload, payload, &length, &type, &ms) != 1 || type != Comment ||
        strcmp((const char *)payload, "producer done") != 0) {
        fprintf(stderr, "consumer: the comment did not arrive\n");
        return 1;
    }
    CaptureOptions(0, 1, 0, 0);
    printf("consumer: %d packets and a comment through Tamsel %d.%d.%d\n", PACKETS,
           TAMSEL_VERSION_MAJOR, TAMSEL_VERSION_MINOR, TAMSEL_VERSION_PATCH);
    return 0;
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "produce") == 0) return produce();
    return consume(argv[0]);
}
