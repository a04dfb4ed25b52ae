// SPDX-License-Identifier: MIT
#pragma once
// Symbols of the shared library are hidden unless marked. QUAVER_API marks the
// classes and functions that embedding programs may use; QUAVER_C_API gives the
// exported functions plain, undecorated C names. Of the marked ones,
// libquaver.so exports those its version script (src/engine/exports.map) names.
#define QUAVER_API __attribute__((visibility("default")))
#define QUAVER_C_API extern "C" QUAVER_API
// A member of a marked class that stays inside the library.
#define QUAVER_INTERNAL __attribute__((visibility("hidden")))
