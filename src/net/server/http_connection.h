#pragma once
// One accepted connection of the snapshot server: reads one request, hands it
// to the handler, writes the reply and closes; or, for the live stream, keeps
// writing one part per picture until the client goes or the server stops. All of its work runs on
// the one thread that accepted it, so its socket is never touched by two threads at once.

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/server/picture_file.h"
#include "net/server/picture_stream.h"
#include "net/server/server_limits.h"
#include "net/server/socket_io.h"

namespace orvika {

class HttpConnection;

// The open connections of one running server, oldest first, so time-outs can
// be enforced by one sweep over them, a full server can make room, and
// stopping can close them all and wait until the last one has ended. One
// peer address may hold at most half of the connections and half of the
// streams (PeerShare), so a flood from one address never locks out the
// others.
class ConnectionRegistry {
 public:
  // Admits connection among at most max. An address at its share makes room
  // by closing its own longest-waiting connection (one waiting for its
  // request, or lingering after its reply), else its slowest (the one whose
  // reply has waited longest for the client to take it); a full server makes
  // room by closing the longest-waiting connection of any address. Fails
  // when no room can be made, and once CloseAll() has begun.
  bool Add(const std::shared_ptr<HttpConnection>& connection, size_t max);
  void Remove(HttpConnection* connection);
  // Counts connection's live stream among at most max. An address at its
  // share makes room by closing its own slowest stream. Fails when no room
  // can be made or the connection has been closed to make room.
  bool AddStream(HttpConnection* connection, size_t max);
  void RemoveStream(HttpConnection* connection);
  // Closes every connection whose deadline has passed.
  void CloseExpired(std::chrono::steady_clock::time_point now);
  // Refuses new connections from now on and closes every open one.
  void CloseAll();
  // Waits until no connection is left, at most until deadline.
  bool WaitEmpty(std::chrono::steady_clock::time_point deadline);
  size_t Count() const;

  // What one peer address may hold of a cap: half of it, at least one.
  static size_t PeerShare(size_t cap) { return cap > 1 ? cap / 2 : cap; }

 private:
  struct Entry {
    // Valid while the entry is listed: the connection's destructor takes
    // the lock to remove it.
    HttpConnection* connection;
    std::weak_ptr<HttpConnection> owner;
  };
  using Entries = std::list<Entry>;
  struct PeerCount {
    size_t connections = 0;
    size_t streams = 0;
  };

  // The oldest connection that waits for its request or lingers after its
  // reply, of peer or (none) of any address; it is claimed, so it can no
  // longer begin an answer.
  Entries::iterator FindIdle(std::optional<uint32_t> peer);
  // The connection of peer whose reply has waited longest for the client,
  // among its streams only or among all.
  Entries::iterator FindSlowest(uint32_t peer, bool streams_only);
  // Unlists a connection at once, so the caps hold while it closes on its
  // own thread; returns it for closing outside the lock (null when it is in
  // its destructor, closing anyway).
  std::shared_ptr<HttpConnection> Unlist(Entries::iterator it);
  void ReleaseStream(HttpConnection* connection);
  void Forget(uint32_t peer);

  // Strong references to every connection not yet ending.
  std::vector<std::shared_ptr<HttpConnection>> Live();

  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  bool closing_ = false;
  Entries open_;  // in the order they were admitted
  std::unordered_map<uint32_t, PeerCount> peers_;
  size_t streams_ = 0;
  friend class HttpConnection;  // holds its own entry
};

// What every connection of one server shares; it outlives them all.
struct ConnectionContext {
  ServerLimits limits;
  std::string server_software;
  CommandHandler handler;
  ConnectionRegistry registry;
  // Pictures sent to many clients, each held once in a file the kernel
  // sends from.
  PictureFiles files;
  // The owner of this context and of the threads' io_contexts. An answer
  // still owed holds it, so a handler that answers after the server was
  // given up finds everything still there.
  std::weak_ptr<const void> owner;
};

// Bytes move through asio's non-blocking read_some and write_some; only when
// one would block does the connection ask the reactor to wait, so a request
// that arrives whole costs no completion handler at all.
class HttpConnection final : public std::enable_shared_from_this<HttpConnection>,
                             public StreamSink {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes socket, connected, non-blocking and on io, which one thread runs;
  // peer is the client's IPv4 address.
  HttpConnection(asio::ip::tcp::socket socket, uint32_t peer, asio::io_context& io,
                 ConnectionContext& context);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Begins reading the request. Call once, on io's thread, after the
  // registry took the connection.
  void Start();
  // Ends the connection from any thread: the socket closes on its thread,
  // whatever it was waiting for ends, and a reply not yet begun is dropped.
  void Close();
  // Whether the time allowed for what it is waiting for has run out.
  bool Expired(Clock::time_point now) const;
  // A new picture for a streaming connection, from any thread.
  void Offer(SharedBytes picture) override;

 private:
  friend class ConnectionRegistry;
  class SendState;
  using Step = void (HttpConnection::*)();

  socket_io::Result Receive();
  // Writes as much of first, second and third as the socket takes, in one
  // call.
  socket_io::Result Send(std::string_view first, std::string_view second, std::string_view third);
  // Has the reactor call next once the socket is ready for kind.
  void WaitThen(asio::socket_base::wait_type kind, Step next);
  void Read();
  void Dispatch();
  void Write(HttpReply reply);
  void WriteMore();
  // Writes what is left of head_, the body (file_'s range, else body_) and
  // tail_: true once all is out, false when it waits for the socket or the
  // connection ended.
  bool WriteOut();
  // The next call's worth of it, at offset written_.
  socket_io::Result SendFromFile(size_t head, size_t total);
  // Whether the stream may begin: there is room among the streams.
  bool BeginStream(std::shared_ptr<PictureStream> stream);
  // Writes the pending picture as the next part, or waits for one.
  void StreamNext();
  // Ends the stream when the client goes, without waiting for a write.
  void WatchClient();
  void EndStream();
  void Linger();
  void LingerRead();
  void SetDeadline(Clock::time_point deadline);
  void Finish();
  // Takes the connection out of its wait for a request: true for the first
  // taker only, the dispatch of its request or the registry making room.
  bool ClaimUnanswered() { return awaiting_request_.exchange(false); }
  // Whether it may be closed to make room without cutting an answer short:
  // it waits for its request (and is claimed) or lingers after its reply.
  bool ClaimIdle() { return ClaimUnanswered() || lingering_.load(std::memory_order_relaxed); }

  asio::io_context& io_;
  ConnectionContext& context_;
  asio::ip::tcp::socket socket_;
  HttpRequestReader reader_;
  Clock::time_point request_deadline_;
  // Written on the socket's thread, read by the registry's sweep.
  std::atomic<Clock::rep> deadline_{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<bool> closing_{false};
  // Until its request is complete the connection may be closed to make
  // room (see ClaimUnanswered); once its reply is out, again.
  std::atomic<bool> awaiting_request_{true};
  std::atomic<bool> lingering_{false};
  // Since when the reply has waited for the client to take more of it
  // (max: it waits for nothing); written on the socket's thread, read by
  // the registry to find the slowest.
  std::atomic<Clock::rep> stalled_since_{Clock::time_point::max().time_since_epoch().count()};
  const uint32_t peer_;
  // Its place in the registry, and whether a stream of it is counted there;
  // guarded by the registry's lock.
  ConnectionRegistry::Entries::iterator entry_;
  bool registered_ = false;
  bool stream_counted_ = false;
  bool finished_ = false;
  bool head_only_ = false;
  std::string head_;
  SharedBytes body_;
  // body_ in its file, when it has one: range_ of it goes instead of body_
  // (for a stream part the whole part, its head and closing boundary too).
  std::shared_ptr<const PictureFile> file_;
  PictureFile::Range range_;
  std::string tail_;  // a stream part's closing boundary
  size_t written_ = 0;
  size_t lingered_ = 0;
  std::array<char, 4096> buffer_;

  // The live stream this connection carries, if any; set on its thread.
  std::shared_ptr<PictureStream> stream_;
  bool watching_ = false;
  bool client_sent_all_ = false;  // its request ended with its sending side
  // Holds a stream whose client closed its sending side, while nothing is
  // pending on its socket.
  std::shared_ptr<HttpConnection> self_;
  std::mutex offer_mutex_;  // guards the three below
  // The newest picture not yet begun: at most one, never a queue.
  SharedBytes pending_;
  // The thread has nothing to write and must be woken for an offer.
  bool waiting_for_picture_ = false;
  bool stream_ended_ = false;
};

}  // namespace orvika
