// A URL taken apart: scheme://user:password@host:port/path?query.
#pragma once

#include "KestLib20/KestLibApi.h"
#include "platform/String.h"

#include <cstdint>

struct KESTLIB_SHARED_TYPE tagURL {
    CString scheme;
    CString user;
    CString password;
    CString host;
    int32_t port = 0;
    CString path; // without its leading "/"
    CString query;

    // Backslashes read as "/" and spaces are dropped. User information must be "user:password"
    // with a user; the host must not be empty; a port that is not a number leaves the port as
    // it was. 1 when the text parses; on failure the fields parsed so far keep their values.
    int LoadFromString(const char *url);
};
