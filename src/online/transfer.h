// How the online services reach their host: the host, the address of a
// request (https, plain http only for a host on this machine, which the
// tests use) and the limits of each kind of request: its bytes, its time and
// its share of the download slots.
#pragma once
#include "sys/download.h"

#include <cstdint>

// The kinds of request, each with its row of online_limits.
enum online_kind : int32_t {
    online_index,
    online_preview,
    online_content,
    online_version,
    online_package,
    online_upload,
    online_kinds,
};

extern char online_host[128]; // host[:port] of every online request, from cfg_onlinehost when set
// The limits of each kind; tests shorten the times.
extern sys_downloadlimits online_limits[online_kinds];

// "scheme://host/path" for a path under the host: https unless the host is
// on this machine; a host written with "https://" keeps it. 0 (logged) when
// the address does not fit cap.
int online_url(char *out, int32_t cap, const char *path);
