// Who changes the archive and when: the login name of the user and the time stamp of a change,
// as the audit trail records them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/catalogue.h"

namespace convrt::archive {

// The login name of the user running the program (the password entry of the real user id),
// else the USER or LOGNAME variable, else "uid N" when none of those names the user.
std::string login_name();

// The current time as ISO 8601 UTC to the second: "2026-12-25T08:30:00Z".
std::string utc_now_text();

// The element of the catalogue whose column name is `name` ("tt", "tntn", "ts"); nullopt for a
// name it does not know and for the key part.
std::optional<catalogue::Element> element_named(std::string_view name);

// `value` as the audit and the messages write it: with the decimals the catalogue gives the
// element `name` (the shortest form for one it does not know), "missing" for none.
std::string element_value_text(std::string_view name, std::optional<double> value);

}  // namespace convrt::archive
