#pragma once
// Constants of the built-in context, generated from config/ at build time.

#include <cstdint>
#include <string>
#include <vector>

namespace veldrake::context_data {

extern const char* const kProductName;
extern const char* const kVersion;
extern const char* const kIdentifier;
extern const char* const kFrontendDist;
extern const char* const kDescription;
extern const char* const kPackageName;
extern const char* const kAuthors;
extern const bool kGlobalScriptObject;
extern const std::uint64_t kVersionParts[3];
extern const char* const kVersionPre;
extern const char* const kVersionBuild;
extern const std::vector<std::string> kIcons;
extern const char* const kPluginsJson;  // plugin name → settings
extern const std::vector<std::string> kWindowPatterns;
extern const bool kCapabilityLocal;
extern const std::vector<std::string> kAllowed;  // full command names the pages may call
extern const std::vector<std::string> kDenied;
extern const char* const kManifestsJson;
extern const std::uint32_t kIconWidth;
extern const std::uint32_t kIconHeight;
extern const std::uint8_t kIconRgba[];

}  // namespace veldrake::context_data
