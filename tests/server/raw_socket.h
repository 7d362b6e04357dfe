// Raw TCP clients for the ostrel-server tests that speak HTTP by hand: requests
// no HTTP library would send (HTTP/1.0, a header a byte at a time, a body that
// never ends, a TLS port that never hears a handshake), and readers that take a
// reply as slowly as the test wants.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::test {

class RawSocket {
 public:
  // Connects to 127.0.0.1:`port`; with `receive_buffer` > 0 the socket's receive
  // buffer is set that small first, so that a reader that does not read holds the
  // server's writes back sooner.
  explicit RawSocket(int port, int receive_buffer = 0);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  // False once the server has closed or reset the connection.
  bool Send(std::string_view bytes);
  // Up to `max` bytes, waiting at most `ms` for the first; "" at the end or on time.
  std::string Read(std::size_t max, int ms);
  // Everything until the server closes, waiting at most `seconds` in all.
  std::string ReadToEnd(int seconds);
  // Whether the server closed the connection (a read would return its end).
  bool ClosedByServer(int ms);
  void Close();

 private:
  int fd_ = -1;
};

// A request's bytes: `method` `target` HTTP/`version`, the headers given (each
// "Name: value"), Content-Length when `body` is not empty, then the body.
std::string RawRequest(const std::string& method, const std::string& target,
                       const std::string& headers, const std::string& body,
                       const std::string& version = "1.1");

// The status code of a reply's first line, 0 when there is none.
int StatusOf(const std::string& reply);
// A reply's body: what follows the blank line after its header.
std::string BodyOf(const std::string& reply);

// Raises this process's limit of open files to its hard limit (tests that hold
// many sockets; a server started afterwards inherits it).
void RaiseFileLimit();

}  // namespace ostrel::test
