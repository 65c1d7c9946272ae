#pragma once
#include <cstdint>
#include <string>

// How often the install of a release version was tried, kept in the preferences so that a
// release that keeps failing is given up after a few tries. Only the last noted version is kept.
namespace UpdateAttempts {
// 0 when none is noted, or the record was edited into another shape.
int64_t count(const std::string& version);
// Counts one more try of `version`; a record of another version, or of another shape, starts over.
void note(const std::string& version);
} // namespace UpdateAttempts
