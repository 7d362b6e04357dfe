// ostrel::Event: a small multicast event. Handlers are plain std::function objects,
// so a C++ host, a test or the Qt front end can each subscribe; Raise calls every
// handler connected at the moment of the call, in the order they were connected,
// with the same arguments (reference arguments are shared, so a handler sees what
// an earlier one left). A handler disconnected while the event is being raised is
// not called afterwards. A handler's exception ends the Raise and reaches its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;
  using ConnectionId = std::uint64_t;

  // Returns the id that Disconnect takes.
  ConnectionId Connect(Handler handler) {
    handlers_.emplace_back(++last_id_, std::move(handler));
    return last_id_;
  }
  void Disconnect(ConnectionId id) {
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
  }
  bool Empty() const { return handlers_.empty(); }

  void Raise(Args... args) const {
    std::vector<ConnectionId> ids;
    for (const auto& entry : handlers_)
      ids.push_back(entry.first);
    for (ConnectionId id : ids) {
      Handler handler = Find(id);     // a copy: the handler may disconnect itself
      if (handler) handler(args...);  // by-value arguments: a copy for each handler
    }
  }

 private:
  Handler Find(ConnectionId id) const {
    for (const auto& entry : handlers_)
      if (entry.first == id) return entry.second;
    return nullptr;
  }

  std::vector<std::pair<ConnectionId, Handler>> handlers_;
  ConnectionId last_id_ = 0;
};

}  // namespace ostrel
