// The queues a user would pick instead of the capture area, sized to about the
// same memory (256 KiB). Each message is the packet with its type byte in front,
// the same information a capture record holds besides its timestamp. Their
// consumers wait in a timed receive, the way these queues are meant to be used;
// a refusal is a full queue (try_send, mq_send on a non-blocking queue).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/os.h"
#include "e2e/transport.h"
#include "e2e/workload.h"

#if defined(TAMSEL_BENCH_HAVE_BOOST)
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#endif

#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
#include <fcntl.h>
#include <mqueue.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

namespace tamsel::bench {

// Defined in transport_tamsel.cpp and repeated here, so a changed signature must be changed in
// both places. Both stand outside the unnamed namespace because they need external linkage to
// reach those definitions.
std::unique_ptr<Transport> OpenCaptureAreaTransport();
bool PrepareCaptureArea();

namespace {

constexpr std::size_t QueueBytes = 256 * 1024;
// Two milliseconds. It has to stay below one second, because the POSIX Take carries at most one
// second when it adds this to the clock.
constexpr std::uint64_t ReceiveWaitNs = 2000000;

#if defined(TAMSEL_BENCH_HAVE_BOOST)
namespace bip = boost::interprocess;

// Opens a queue that must already exist under this name; PrepareTransport creates it and
// FinishTransport removes it. The constructor throws when the queue is missing, which
// OpenTransport turns into a null result.
class BoostQueueTransport final : public Transport {
public:
    explicit BoostQueueTransport(const char* name) : queue_(bip::open_only, name) {}
    // Puts the type byte in front and sends one message of length + 1 bytes. The length is not
    // checked here, so it must be at most 256 to fit the local buffer; the workload's packets stop
    // at 64.
    bool Send(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override {
        std::uint8_t message[MaxMessage];
        message[0] = type;
        std::memcpy(message + 1, bytes, length);
        return queue_.try_send(message, length + 1u, 0);
    }
    Taken Take(std::uint8_t* bytes, std::uint16_t room, std::uint16_t* length, std::uint8_t* type) override {
        std::uint8_t message[MaxMessage];
        bip::message_queue::size_type received = 0;
        unsigned priority = 0;
        // Boost takes an absolute deadline in UTC, not a duration, so it is worked out anew for
        // each call: now plus 2000 microseconds.
        auto deadline = boost::posix_time::microsec_clock::universal_time() +
                        boost::posix_time::microseconds(ReceiveWaitNs / 1000);
        // The test for zero bytes keeps received - 1 from wrapping round below, where the type
        // byte is taken off the count.
        if (!queue_.timed_receive(message, sizeof message, received, priority, deadline) || received == 0)
            return Taken::Empty;
        *type = message[0];
        *length = static_cast<std::uint16_t>(received - 1);
        // The copy stops at room, but *length has already been given the full payload length, so a
        // caller can tell that a packet was cut short.
        std::memcpy(bytes, message + 1, received - 1 < room ? received - 1 : room);
        return Taken::Record;
    }

private:
    static constexpr std::size_t MaxMessage = 1 + 256;
    bip::message_queue queue_;
};

// Counts up from one message until one more would pass the byte limit. Plain division would
// promise too many: 262144 / 65 gives 4032 messages, with nothing left for the header and index.
// The result is at least 1, even if one message alone exceeds the limit.
std::uint32_t BoostMessagesIn(std::size_t bytes, std::uint32_t messageSize) {
    std::uint32_t n = 1;
    // The queue's own sizing rule (header, index and messages), as its constructor uses it.
    using Header = bip::ipcdetail::mq_hdr_t<bip::offset_ptr<void>>;
    while (Header::get_mem_size(messageSize, n + 1) <= bytes) ++n;
    return n;
}
#endif

#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
// Owns the descriptor it is given and closes it at the end. Closing does not remove the queue's
// name; that is left to FinishTransport.
class PosixQueueTransport final : public Transport {
public:
    explicit PosixQueueTransport(mqd_t queue) : queue_(queue) {}
    ~PosixQueueTransport() override { mq_close(queue_); }
    bool Send(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t type) override {
        char message[MaxMessage];
        message[0] = static_cast<char>(type);
        std::memcpy(message + 1, bytes, length);
        // The producer's descriptor is non-blocking, so a full queue fails at once instead of
        // waiting for the consumer.
        return mq_send(queue_, message, length + 1u, 0) == 0;
    }
    Taken Take(std::uint8_t* bytes, std::uint16_t room, std::uint16_t* length, std::uint8_t* type) override {
        char message[MaxMessage];
        timespec deadline;
        // mq_timedreceive measures its absolute deadline against CLOCK_REALTIME, so the start has
        // to be read from that same clock.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += static_cast<long>(ReceiveWaitNs);
        // tv_nsec must stay below one second or the call rejects the deadline. For example,
        // 999000000 + 2000000 = 1001000000 becomes one more second and 1000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        ssize_t received = mq_timedreceive(queue_, message, sizeof message, nullptr, &deadline);
        // Covers a timeout or error (-1) and an empty message (0), so the subtraction below cannot
        // go negative.
        if (received <= 0) return Taken::Empty;
        *type = static_cast<std::uint8_t>(message[0]);
        *length = static_cast<std::uint16_t>(received - 1);
        std::size_t n = static_cast<std::size_t>(received - 1);
        std::memcpy(bytes, message + 1, n < room ? n : room);
        return Taken::Record;
    }

private:
    static constexpr std::size_t MaxMessage = 8192;  // mq_receive wants room for mq_msgsize
    mqd_t queue_;
};


constexpr const char* MsgMaxPath = "/proc/sys/fs/mqueue/msg_max";

// Gives -1 when the file is absent or holds no number; the caller takes zero or less to mean that
// the limit is unknown.
long ReadMsgMax() {
    long value = -1;
    if (FILE* f = std::fopen(MsgMaxPath, "r")) {
        if (std::fscanf(f, "%ld", &value) != 1) value = -1;
        std::fclose(f);
    }
    return value;
}

bool WriteMsgMax(long value) {
    FILE* f = std::fopen(MsgMaxPath, "w");
    if (!f) return false;
    bool ok = std::fprintf(f, "%ld\n", value) > 0;
    // The text sits in the stdio buffer until it is flushed, so a value the kernel refuses may
    // show up only as a failing fclose.
    return std::fclose(f) == 0 && ok;
}
#endif

}  // namespace

const char* TransportName(TransportKind kind) {
    switch (kind) {
        case TransportKind::Tamsel: return "tamsel";
        case TransportKind::BoostQueue: return "boost message_queue";
        case TransportKind::PosixQueue: return "POSIX mq";
    }
    return "?";
}

// Creates the chosen queue and writes its name, message size and message count into config, so it
// has to run before OpenTransport and DescribeQueueSizing use them. The message size is the
// largest payload plus the type byte: 65 for 64-byte packets, 17 for 16-byte ones. On failure it
// returns false with the reason in *why.
bool PrepareTransport(RunConfig* config, std::string* why) {
    std::uint32_t messageSize = 1u + LargestPayload(config->payload);
    config->queueMessageSize = messageSize;
    switch (config->transport) {
        case TransportKind::Tamsel:
            if (!PrepareCaptureArea()) {
                *why = "capture could not be switched on";
                return false;
            }
            return true;
        case TransportKind::BoostQueue:
#if defined(TAMSEL_BENCH_HAVE_BOOST)
            // The clock in the name makes a clash with another run's queue unlikely.
            std::snprintf(config->queueName, sizeof config->queueName, "tamsel-bench-boost-%llu",
                          static_cast<unsigned long long>(NowNs() % 1000000007u));
            config->queueMessages = BoostMessagesIn(QueueBytes, messageSize);
            // create_only throws if the name is taken, so anything left under it goes first.
            bip::message_queue::remove(config->queueName);
            try {
                // This handle is dropped at the end of the block, but the named queue stays, ready
                // for OpenTransport to open it.
                bip::message_queue queue(bip::create_only, config->queueName, config->queueMessages, messageSize);
            } catch (const std::exception& e) {
                *why = e.what();
                return false;
            }
            return true;
#else
            *why = "built without Boost.Interprocess";
            return false;
#endif
        case TransportKind::PosixQueue:
#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
        {
            std::snprintf(config->queueName, sizeof config->queueName, "/tamsel-bench-mq-%llu",
                          static_cast<unsigned long long>(NowNs() % 1000000007u));
            mq_unlink(config->queueName);
            mq_attr attr{};
            attr.mq_msgsize = messageSize;
            // Only message bytes are counted here, unlike the Boost sizing: 262144 / 65 gives 4032
            // messages, and 262144 / 17 gives 15420.
            attr.mq_maxmsg = static_cast<long>(QueueBytes / messageSize);
            std::string note;
            mqd_t q = static_cast<mqd_t>(-1);
            // Each pass tries to create the queue with the current mq_maxmsg. Failures for lack of
            // room halve it, so 4032 goes to 2016, 1008 and on down to 15 and 7; a failure at 10
            // or fewer ends the loop with q still invalid.
            for (;;) {
                q = mq_open(config->queueName, O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
                if (q != static_cast<mqd_t>(-1) || attr.mq_maxmsg <= 10) break;
                if (errno == EINVAL) {
                    // Above fs.mqueue.msg_max without CAP_SYS_RESOURCE: raise the limit
                    // for the moment of creation where we may, else take what it allows.
                    long allowed = ReadMsgMax();
                    if (allowed > 0 && WriteMsgMax(attr.mq_maxmsg)) {
                        q = mq_open(config->queueName, O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
                        // Writing the limit back can change errno, while the tests below need the
                        // value that this mq_open left.
                        int error = errno;
                        // The limit is system-wide, so it is put back whether or not the queue
                        // could be made.
                        WriteMsgMax(allowed);
                        errno = error;
                        if (q != static_cast<mqd_t>(-1)) {
                            note += "; fs.mqueue.msg_max raised from " + std::to_string(allowed) +
                                                " while creating it";
                            break;
                        }
                    }
                    if (errno == EINVAL) {
                        if (allowed <= 0) break;
                        attr.mq_maxmsg = allowed;
                        note += "; capped by fs.mqueue.msg_max";
                        continue;
                    }
                }
                if (errno != EMFILE) break;
                // The per-user byte limit (RLIMIT_MSGQUEUE) counts the kernel's
                // overhead per message too: a smaller queue, then.
                attr.mq_maxmsg /= 2;
                // Halving can happen several times, but the note should mention it once.
                if (note.find("RLIMIT") == std::string::npos)
                    note += "; halved to fit RLIMIT_MSGQUEUE";
            }
            if (q == static_cast<mqd_t>(-1)) {
                *why = std::string("mq_open: ") + std::strerror(errno);
                return false;
            }
            // Closing leaves the queue in place under its name until mq_unlink.
            mq_close(q);
            std::snprintf(config->queueNote, sizeof config->queueNote, "%s", note.c_str());
            // The count that creation succeeded with, which may be well below the one first asked
            // for.
            config->queueMessages = static_cast<std::uint32_t>(attr.mq_maxmsg);
            return true;
        }
#else
            *why = "no POSIX message queues on this platform";
            return false;
#endif
    }
    return false;
}

// Call this once for a prepared run, after all sides have opened the queue: it takes away the
// name, so later opens fail. The capture area has no name to remove.
void FinishTransport(const RunConfig& config) {
#if defined(TAMSEL_BENCH_HAVE_BOOST)
    if (config.transport == TransportKind::BoostQueue) bip::message_queue::remove(config.queueName);
#endif
#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
    if (config.transport == TransportKind::PosixQueue) mq_unlink(config.queueName);
#endif
    (void)config;
}

// Opens one side of what PrepareTransport made. The producer flag matters only for the POSIX
// queue, as the Boost handle and the capture area serve both directions.
std::unique_ptr<Transport> OpenTransport(const RunConfig& config, bool producer, std::string* why) {
    switch (config.transport) {
        case TransportKind::Tamsel: return OpenCaptureAreaTransport();
        case TransportKind::BoostQueue:
#if defined(TAMSEL_BENCH_HAVE_BOOST)
            try {
                return std::make_unique<BoostQueueTransport>(config.queueName);
            } catch (const std::exception& e) {
                *why = e.what();
                return nullptr;
            }
#else
            break;
#endif
        case TransportKind::PosixQueue:
#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
        {
            // The producer must not block, so that a full queue counts as a refusal. The consumer
            // must stay blocking, because O_NONBLOCK would make its timed receive return at once
            // on an empty queue.
            mqd_t q = mq_open(config.queueName, producer ? (O_WRONLY | O_NONBLOCK) : O_RDONLY);
            if (q == static_cast<mqd_t>(-1)) {
                *why = std::string("mq_open: ") + std::strerror(errno);
                return nullptr;
            }
            // From here the transport owns the descriptor and closes it.
            return std::make_unique<PosixQueueTransport>(q);
        }
#else
            break;
#endif
    }
    (void)producer;
    *why = "transport not built";
    return nullptr;
}

// The message count and size come from config, so they mean something only after PrepareTransport
// has filled them in.
std::string DescribeQueueSizing(TransportKind kind, const RunConfig& config) {
    std::string size = std::to_string(config.queueMessages) + " messages of up to " +
                       std::to_string(config.queueMessageSize) + " B";
    if (kind == TransportKind::BoostQueue) return size + " (queue memory <= 256 KiB)";
#if defined(TAMSEL_BENCH_HAVE_POSIX_MQ)
    if (kind == TransportKind::PosixQueue)
    {
        rlimit limit{};
        getrlimit(RLIMIT_MSGQUEUE, &limit);
        // Shows the soft limit of the calling process in KiB. queueNote is either empty or starts
        // with a semicolon, so it can follow directly.
        return size + " (message bytes up to 256 KiB; RLIMIT_MSGQUEUE " +
               std::to_string(static_cast<unsigned long long>(limit.rlim_cur) / 1024) + " KiB" + config.queueNote +
               ")";
    }
#endif
    return "262120-byte ring";
}

}  // namespace tamsel::bench
