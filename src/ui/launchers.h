// SPDX-License-Identifier: MIT
#pragma once
// The host's one-call way to open the player or the decoder window. At most
// one of the two windows exists at a time; an open window is known by its
// title. Both return as soon as the window exists; the caller's thread must
// then run the user-interface loop.
#include "quaver/export.h"
#include "stream/args.h"

// 0 only when the file could not be opened with a header; 1 otherwise, also
// after a refusal.
QUAVER_C_API int Mp3Play(const char* file, MPEG_Args* block);
// 1 when a decoder window was opened (or the request handed to the player);
// 0 when the user declined, a decoder window exists or the file could not be
// opened with a header.
QUAVER_C_API int Mp3Decode(const char* source, const char* destination, MPEG_Args* block);
