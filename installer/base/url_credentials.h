#pragma once

#include <string>
#include <string_view>

namespace velmora {

/// `text` with the user name and password of every address in it ("scheme://user:secret@host")
/// replaced by "***", so that a proxy's credentials never reach a log a player sends on.
/// Everything else stays as it is.
std::string mask_url_credentials(std::string_view text);

}  // namespace velmora
