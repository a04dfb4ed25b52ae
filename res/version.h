// SPDX-License-Identifier: MIT
#pragma once
// The version block.
namespace quaver::res {

// Gives the version block as inline constants, so that several source files can include them and
// share one definition; the version stands twice, as four integers and as text, and both must
// change together.
inline constexpr int kVersion[4] = {1, 0, 0, 5};
inline constexpr const char* kVersionString = "1.0.0.5";
inline constexpr const char* kFileDescription = "Quaver DLL";
inline constexpr const char* kInternalName = "Quaver";
inline constexpr const char* kOriginalFilename = "Quaver.DLL";
inline constexpr const char* kProductName = "Quaver Dynamic Link Library";
inline constexpr unsigned kLanguage = 0x0409;  // US English
inline constexpr unsigned kCodePage = 0x04B0;  // Unicode
inline constexpr const char* kComments = "";
inline constexpr const char* kCompanyName = "";
inline constexpr const char* kLegalTrademarks = "";

}  // namespace quaver::res
