#pragma once
// What a client may be granted: the words of the requested scope that the client registered and
// the server supports ("*" only when registered), in the requested order, each once; a requested
// wildcard ("*" or "mcp:*") stands for all of those registered words, in their registered order.
// A client can therefore never widen its grant past its registration, whatever its request or a
// posted consent form says. Pure functions.
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/oauth/clients.hpp"

namespace kuv::server::oauth {

// Words split at every run of white space (Unicode white space included); no empty words.
std::vector<std::string> scope_words(std::string_view text);

std::vector<std::string> granted_scope(const storage::OAuthClient& client,
                                       std::string_view requested);

// True when the request names words and none of them can be granted: such a grant would open
// nothing, so it is refused (invalid_scope) rather than issued empty. An empty request is not.
bool scope_refused(std::string_view requested, const std::vector<std::string>& granted);

// The words joined by single spaces.
std::string join_scope(const std::vector<std::string>& words);

}  // namespace kuv::server::oauth
