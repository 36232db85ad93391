/*
 * Tamsel: capture of CCP and XCP traffic while it flows.
 *
 * Producers hand every packet they send or receive to AddXcpCommand (and free
 * text to AddComment); a consumer switches capture on with CaptureOptions and
 * drains the records, oldest first, with GetXcpCommand. All processes that load
 * the library share one capture area; every call is safe from any thread of
 * any process at any time, also while the process exits. No call blocks for
 * longer than about 500 ms. On Linux the library, once loaded, stays loaded
 * until the process ends (dlclose leaves it in place).
 *
 * Booleans are single bytes: 1 is true, 0 is false; an option counts as on
 * when it is nonzero.
 */
#ifndef TAMSEL_H
#define TAMSEL_H

#include <stdint.h>

/* Tamsel's version, kept here alone: the build, the packages, the DLL's version
 * resource and the tools' --version all read it from these lines. A new minor
 * adds to the interface, a new major may change it (the shared object's name
 * carries the major: libtamsel.so.0). */
#define TAMSEL_VERSION_MAJOR 0
#define TAMSEL_VERSION_MINOR 2
#define TAMSEL_VERSION_PATCH 0

#if defined(_WIN32)
#define TAMSEL_CALL __cdecl
#if defined(TAMSEL_BUILDING_LIBRARY)
#define TAMSEL_API __declspec(dllexport)
#elif defined(TAMSEL_STATIC)
#define TAMSEL_API
#else
#define TAMSEL_API __declspec(dllimport)
#endif
#else
#define TAMSEL_CALL
#define TAMSEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The third argument of AddXcpCommand and the type of every record taken.
 * Any other value (5 to 255) is accepted and always captured. */
typedef enum TrafficType {
    XcpFromSlave = 0,  /* id 0xFC and above: commands option; below: DAQ option   */
    XcpFromMaster = 1, /* id 0xC0 and above: commands option; below: STIM option  */
    Comment = 2,       /* text from AddComment, always captured                   */
    CcpFromMaster = 3, /* commands option, whatever the first byte                */
    CcpFromSlave = 4   /* id 0xFE and above: commands option; below: DAQ option   */
} TrafficType;

/* Results of GetXcpCommand other than a count of waiting records. */
#define TAMSEL_NOTHING_TAKEN 0     /* ring empty, lock not acquired, or bad arguments */
#define TAMSEL_OVERFLOW_MARKER (-1) /* records were lost from the time in *timestamp  */

/* The room GetXcpCommand needs besides the payload: size - 7 payload bytes fit. */
#define TAMSEL_RECORD_OVERHEAD 7

/* Longest comment text carried; longer texts are cut to this many characters. */
#define TAMSEL_MAX_COMMENT_CHARS 80

/*
 * Switches capture on (enable nonzero) or off (enable 0) and chooses what is
 * kept: commands and responses, DAQ sent by the slave, STIM sent by the master.
 * Returns 1 only when this call switched capture from off to on; from then on
 * this process's timestamps count from this moment. Returns 0 otherwise.
 */
TAMSEL_API uint8_t TAMSEL_CALL CaptureOptions(uint8_t enable, uint8_t commands, uint8_t daq,
                                              uint8_t stim);

/* Drops every waiting record and restores the initial options: capture off,
 * commands on, DAQ and STIM off. Changes nothing if the lock is not acquired. */
TAMSEL_API void TAMSEL_CALL ClearBuffer(void);

/*
 * Logs one packet of length bytes with its TrafficType.
 * Returns 0 only when the packet was meant to be captured and is lost: it did
 * not fit, or the lock was not had within about 500 ms. The consumer meets an
 * overflow marker for the loss (after a lock time-out, once an append of this
 * process gets the lock again, unless capture was switched on afresh or the
 * ring cleared meanwhile). Returns 1 otherwise: logged, or not meant to be
 * logged (capture off, filtered out). A length of 0 or a null packet logs
 * nothing and returns 1.
 */
TAMSEL_API uint8_t TAMSEL_CALL AddXcpCommand(const uint8_t *packet, uint16_t length,
                                             uint8_t type);

/*
 * Logs a zero-terminated text as a Comment record, cut to its first 80
 * characters; it is never read past its 81st byte. Results as AddXcpCommand;
 * a null text logs nothing and returns 1.
 */
TAMSEL_API uint8_t TAMSEL_CALL AddComment(const char *text);

/*
 * Takes the oldest waiting record. At most size - 7 payload bytes are stored;
 * *length always reports the record's full payload length.
 *   n >= 1  a record was taken; n - 1 records or markers still wait. *timestamp
 *           (ms since this process last switched capture on, or the raw tick if
 *           it never did), *length, *type and payload are written.
 *   -1      an overflow marker: records were lost from *timestamp on; *length
 *           is 0, *type untouched.
 *   0       nothing taken: the ring is empty (*length is 0), or the lock was not
 *           acquired (nothing written).
 * A size of 7 or less stores no payload byte but still takes the record. A null
 * payload is room 0. A null length, type or timestamp takes nothing and
 * returns 0.
 */
TAMSEL_API int32_t TAMSEL_CALL GetXcpCommand(uint16_t size, uint8_t *payload, uint16_t *length,
                                             uint8_t *type, uint32_t *timestamp);

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_H */
