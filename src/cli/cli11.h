// SPDX-License-Identifier: MIT
#pragma once
// CLI11 for the command's files: each file of the command that parses or
// describes a command line includes this header instead of <CLI/CLI.hpp>,
// and before any other.
//
// CLI11's headers include <iostream>. With libstdc++ before GCC 13 every file
// that does so carries a static std::ios_base::Init, which builds the eight
// standard stream objects when the program starts, pages of the runtime that
// `quaver decode` never needs. The command writes through stdio only, and
// CLI11 reaches std::cout and std::cerr only from App::exit() (whose caller
// in main.cpp constructs the streams first), its deprecated/retired option
// helpers and its Timer, none of which the command uses. So <iostream>'s
// declarations are given here without its start-up object. Later libstdc++
// releases build the streams inside the library, whatever is included.
#include <version>  // which C++ library this is, before testing for it

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13 && !defined(_GLIBCXX_IOSTREAM)
#include <istream>
#include <ostream>
#define _GLIBCXX_IOSTREAM 1
namespace std {
_GLIBCXX_BEGIN_NAMESPACE_VERSION
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
_GLIBCXX_END_NAMESPACE_VERSION
}  // namespace std
#endif

#include <CLI/CLI.hpp>
