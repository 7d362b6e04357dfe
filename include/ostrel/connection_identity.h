// corvel::ConnectionIdentity: Server and Connect as the name of the data they lead
// to, for what is kept locally about it (the journal of unsaved changes): the same
// for the same data whatever the spelling, and without secrets, so that a changed
// password still finds it and no password reaches the name. It is meant to be hashed,
// not shown.
#pragma once

#include <string>

namespace corvel {

std::string ConnectionIdentity(const std::string& server, const std::string& connect);

}  // namespace corvel
