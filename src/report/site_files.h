// Writing the site's files so that a crash never leaves a half-written page under its name.
#pragma once

#include <string>
#include <string_view>

namespace convrt::report {

// Creates `dir` with its parents when missing. False with `error` ("cannot create DIR:
// reason", DIR escaped) when it cannot be created or exists as something other than a folder.
bool make_folder(const std::string& dir, std::string& error);

// Writes `bytes` to DIR/NAME: into a temporary file beside it (".NAME.tmp-PID"), checked write
// by write and at the close, then renamed over NAME. False with `error` naming the file
// (escaped) and the reason when anything fails; the temporary file is removed then and an
// existing NAME is left as it was.
bool write_site_file(const std::string& dir, const std::string& name, std::string_view bytes,
                     std::string& error);

}  // namespace convrt::report
