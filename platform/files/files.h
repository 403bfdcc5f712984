// Reading a file whole and replacing one without ever leaving it half written.
#pragma once

#include <string>
#include <string_view>

namespace files {

// The whole file; throws std::runtime_error naming the path and the system's reason.
std::string read(const std::string& path);

// Writes `content` to a new file beside `path` and renames it over `path`, so readers see the old
// file or the new one, never a part. An existing file keeps its permissions; a new one gets
// `mode`. Throws std::runtime_error naming the path and the reason; `path` is then untouched.
void replace(const std::string& path, std::string_view content, unsigned mode = 0644);

} // namespace files
