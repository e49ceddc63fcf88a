// The online host, its request addresses and the limits of every kind of
// request. Anyone who can answer for the host could hand over an update that
// runs at exit, so the host is reached over https with its certificate
// checked; plain http is left only for a host on this machine.
#include "online/transfer.h"

#include "online/conlib.h"
#include "sys/log.h"

#include <cstdio>
#include <cstring>

char online_host[128] = "library.kerfmill.net";

// Each kind counts against its own share. Previews come several at a time
// and content or an upload may run beside them, but together they leave two
// slots free, so that the index and the update check always find one; the
// package leaves one for the index. The sizes are what each reply can hold:
// an index of conlib_indexmaxrecords records, a preview of at most
// conlib_previewmaxside a side with its texts, content below the upload's
// cap, a version line, a package of a few inflated files.
sys_downloadlimits online_limits[online_kinds] = {
    {online_index, 1, 0, conlib_indexmaxrecords * (int32_t)sizeof(conlib_entry), 60},
    {online_preview, 2, 2, 4 << 20, 20},
    {online_content, 1, 2, 16 << 20, 120},
    {online_version, 1, 0, 64 << 10, 15},
    {online_package, 1, 1, 64 << 20, 600},
    {online_upload, 1, 2, 64 << 10, 300},
};

int online_url(char *out, int32_t cap, const char *path)
{
    const char *host = online_host;
    int secure = 1;
    if (strncmp(host, "https://", 8) == 0)
        host += 8;
    else if (sys_loopbackhost(host, host[0] == '[' ? strcspn(host, "]") + 1 : strcspn(host, ":")))
        secure = 0;
    int n = snprintf(out, (size_t)cap, "%s://%s/%s", secure ? "https" : "http", host, path);
    if (n < 0 || n >= cap) {
        sys_log("online_url: the address of \"%s\" does not fit %d characters", path, cap);
        out[0] = 0;
        return 0;
    }
    return 1;
}
