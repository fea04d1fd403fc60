#include "data/ca_bundle.h"

// The build concatenates the public roots (and, in test builds, the extra test root) into one PEM file
// whose path arrives as VELDRAKE_CA_BUNDLE_FILE.
asm(".section .rodata\n"
    ".global veldrake_ca_bundle_begin\n"
    ".hidden veldrake_ca_bundle_begin\n"
    ".global veldrake_ca_bundle_end\n"
    ".hidden veldrake_ca_bundle_end\n"
    "veldrake_ca_bundle_begin:\n"
    ".incbin \"" VELDRAKE_CA_BUNDLE_FILE
    "\"\n"
    "veldrake_ca_bundle_end:\n"
    ".previous\n");

extern "C" const char veldrake_ca_bundle_begin[];
extern "C" const char veldrake_ca_bundle_end[];

namespace veldrake::data {

std::string_view ca_bundle() {
    return {veldrake_ca_bundle_begin, static_cast<std::size_t>(veldrake_ca_bundle_end - veldrake_ca_bundle_begin)};
}

}  // namespace veldrake::data
