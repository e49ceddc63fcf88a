// The automatic update: the version query, the prompt, the package staged in
// the per-user folder and the updater started at exit. The frame loop and
// the shutdown read update_state; everything here runs on the main thread
// but the staging's job, which writes the package's files.
#pragma once
#include <cstdint>

struct update_staterecord {
    int32_t querying;    // a version query is under way
    int32_t manual;      // the latest query was asked for by the user
    int32_t downloading; // a package download was started in this run
    int32_t downloaded;  // a whole package waits in the per-user folder
    int32_t packageslot; // download slot of the package, -1 none
};
extern update_staterecord update_state;

constexpr int32_t update_versionid = 1; // download ID of the version query
constexpr int32_t update_packageid = 2; // download ID of the package
constexpr uint32_t update_magic = 0x13371;
constexpr int32_t update_inflatemax = 16777216; // bytes one staged file may inflate to
constexpr int32_t update_listmax = 1048576;     // bytes of "list.tmp"
// Files one package may hold: the program's whole folder is a few hundred,
// and every one is written to the per-user folder before the updater runs.
constexpr uint32_t update_maxfiles = 4096;

// Starts a version query unless the flow is busy; manual 0 is the silent
// check of every start.
void update_check(int32_t manual);
// Sends the version query; the download slot or -1.
int update_queryversion(int32_t manual);
// Completion callback of the version query and the package download.
void update_downloadfinished(int32_t id, int32_t size, const uint8_t *data);
// Reads the version reply and prompts; 0 when the caller shows its failure box.
int32_t parse_version(uint32_t size, const uint8_t *reply);
// Checks a package and queues the job that stages it in the per-user folder
// (it keeps a copy of data): 1 when queued; 0, with nothing written and the
// download's flags reset, for a package that is not whole and well formed.
int32_t update_receivepackage(uint32_t size, const uint8_t *data);
// Nonzero from a staging's queueing until a frame has taken its outcome.
int update_stagingnow();
// Called once a frame: a staging's outcome, once its job is done. 1 when
// the package is staged whole (update_state.downloaded set); -1 when it was
// not, with nothing of it left, the download's flags reset and the failure
// box shown; 0 while there is nothing to take.
int32_t update_takestaging();
// Starts the staged updater at exit.
void update_install();
