// Downloads: up to four URLs fetched into memory at a time, each on a worker
// through libcurl's easy interface. The main thread's pump hands the bytes to
// the caller's completion callback and frees the slot. The online services
// are the users; the frame loop pumps every frame, shutdown once more.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstddef>

constexpr int sys_maxdownloads = 4;
constexpr int32_t sys_downloadfirstcapacity = 32768;

// Runs on the main thread after the transfer ended, also after a failure.
// Only a transfer that completed with a success status and the length it
// declared hands its bytes on; a failed one calls back with size 0 and no
// buffer. The buffer is freed right after the call: copy what you keep, or
// take the buffer whole with sys_downloadkeep.
typedef void (*sys_downloadcallback)(int32_t id, int32_t size, const uint8_t *buffer);

// What one kind of request may take. Requests of one group share its slots;
// a request starts only while the free slots after it are at least leave,
// which keeps slots for the kinds that must always find one.
struct sys_downloadlimits {
    int32_t group;    // requests of one group count against one share
    int32_t share;    // slots the group may hold at once
    int32_t leave;    // free slots that must remain once it started
    int32_t maxbytes; // a longer body fails
    int32_t seconds;  // a transfer still running after this fails
};

// A slot is busy while its URL is not empty.
struct sys_downloadslot {
    char url[256];
    uint8_t *buffer;   // sys_malloc block receiving the data
    int32_t id;        // chosen by the caller to tell its requests apart
    int32_t size;      // bytes received
    int32_t capacity;  // bytes the buffer holds
    sys_downloadcallback callback;
    std::atomic<int32_t> done; // set last by the job; the pump reads the slot after it
    int32_t success;
    char caption[256]; // failure box caption; empty for no box
    char text[1024];   // the request's words for a server it could not reach
    char failure[256]; // set by the job: what went wrong, empty on success
    int32_t answered;  // set by the job: the server sent a reply, good or not
    void *curl;        // the transfer's libcurl easy handle
    int32_t group;     // the limits' group, -1 none
    int32_t maxbytes;  // the body's cap for this transfer
};

extern sys_downloadslot sys_downloads[sys_maxdownloads];
extern std::atomic<int> sys_downloadactive; // started and not yet pumped
extern int sys_downloadready;               // libcurl is initialised
// Limits of every transfer: a body larger than the cap fails, and so does a
// transfer that moves nothing for the stall time or runs longer than the
// longest time (read when it starts).
extern int32_t sys_downloadmaxbytes;
extern int32_t sys_downloadstallseconds;
extern int32_t sys_downloadmaxseconds;
// Certificates the https peers are checked against; empty for the system's
// store (tests name their own authority here).
extern char sys_downloadcafile[512];

// Start-up, once libcurl is initialised: clears the slots, sets the flag.
void sys_downloadinit();
// Starts fetching an https URL, or an http URL of a loopback host; caption
// and text (both or neither) give the one box shown when it fails: text
// with the cause when the server was never reached, else what its answer
// lacked (an error status, a reply cut short or too large); limits null
// leaves only the global caps. Returns the slot 0..3, or -1.
int sys_download(int32_t id, const char *url, sys_downloadcallback callback, const char *caption,
                 const char *text, int32_t connecttimeout, const sys_downloadlimits *limits = nullptr);
// The steps of sys_download for a caller that adds to the request (the
// upload's form): the slot the limits allow, or -1; the slot filled and its
// handle (a CURL *) set up, or null with the slot left free; the job queued,
// the slot or -1 with the slot freed.
int sys_downloadfreeslot(const sys_downloadlimits *limits);
void *sys_downloadprepare(int slot, int32_t id, const char *url, sys_downloadcallback callback, const char *caption,
                          const char *text, int32_t connecttimeout, const sys_downloadlimits *limits);
int sys_downloadqueue(int slot);
// Frees a prepared slot whose job was never queued, its handle cleaned up.
void sys_downloadabandon(int slot);
// 1 when host (len characters, a port not included) is the loopback
// machine: "localhost", "[::1]" or a dotted 127.x.y.z.
int sys_loopbackhost(const char *host, size_t len);
// libcurl's write callback; the slot is its user data.
size_t sys_downloadwrite(char *data, size_t size, size_t count, void *slot);
// The job body; the argument is the slot.
void job_download(void *slot);
// Main thread: finishes every slot whose job is done.
void sys_downloadpump();
// Inside a completion callback: takes the buffer being handed on, so a
// large reply is kept without a copy; the caller frees it with sys_free.
// Null outside a callback and for a failed transfer.
uint8_t *sys_downloadkeep();
// Inside a completion callback: 1 when the transfer failed and its request
// had a caption, so the pump shows the one box that says what went wrong
// right after the callback; the callback then shows none of its own.
int sys_downloadreported();
// Shutdown, after the workers are joined: pumps until no download is
// active and clears the ready flag; the caller then cleans up libcurl.
void sys_downloadquit();
