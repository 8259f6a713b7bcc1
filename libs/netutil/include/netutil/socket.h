// Local sockets for the relays: TCP connections (as stream::Stream), a TCP
// listener and a UDP packet socket. Every blocking call can be cut short
// from another thread by Close, and by a deadline or context.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "osnet/addr.h"
#include "osnet/waiter.h"
#include "stream/stream.h"

namespace netutil {

using osnet::Addr;
using osnet::Waiter;

class TCPConn final : public stream::Stream {
public:
  // Takes ownership of a connected stream socket (closed if this throws).
  explicit TCPConn(int fd);
  // The same with the waiter its blocking calls use, made beforehand.
  TCPConn(int fd, std::unique_ptr<Waiter> waiter);
  ~TCPConn() override;
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  void Close() override;
  std::string LocalAddr() const override { return local_; }
  size_t Read(std::span<std::byte> buf) override;
  std::string RemoteAddr() const override { return remote_; }
  void SetReadDeadline(stream::Deadline d) override;
  void SetWriteDeadline(stream::Deadline d) override;
  void Write(std::span<const std::byte> buf) override;
  bool canCloseWrite() const override { return true; }
  // Sends end of stream; reading goes on.
  void CloseWrite() override;
  // Resets the connection (the peer reads "connection reset").
  void Abort() override;
  // The descriptor, for an event loop (non-blocking; Read, Write and the
  // closes above still apply).
  int fd() const { return fd_; }

private:
  [[noreturn]] void fail(const char* op, int err) const;
  void await(const char* op, short events, const stream::Deadline& d, uint64_t ticket);

  int fd_;
  std::unique_ptr<Waiter> waiter_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  stream::Deadline readDeadline_, writeDeadline_;
  std::string local_, remote_;
};

// Connects to host:port, trying each resolved address in turn.
std::shared_ptr<TCPConn> dialTCP(const ctx::Context& c, const std::string& addr);

class TCPListener {
public:
  // Listens on host:port; an empty host means every interface, port 0 any
  // free port. Errors read "listen tcp <addr>: ...".
  static std::shared_ptr<TCPListener> listen(const std::string& addr);
  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // Waits for the next connection; throws the context's error when c ends
  // first and a closed-listener error after Close.
  std::shared_ptr<TCPConn> accept(const ctx::Context& c);
  void Close();
  // The bound address, with the port the system chose.
  std::string addr() const { return addr_; }
  // The listening descriptor (non-blocking), for an event loop; accept on
  // it with tryAccept.
  int fd() const { return fd_; }
  // The next pending connection, or null: then err is empty when none is
  // waiting, and otherwise says why none could be taken (the listener was
  // closed; or out of descriptors or memory, when the connection stays in
  // the backlog and the listener still works). Nothing is thrown: it runs
  // where descriptors may have run out, and is called from one thread.
  std::shared_ptr<TCPConn> tryAccept(errs::Error& err);
  bool closed() const { return closed_; }
  // How many times tryAccept tried to take a connection: a listener that
  // rests tries no more.
  uint64_t acceptCalls() const { return calls_.load(std::memory_order_relaxed); }

private:
  TCPListener(int fd, std::string addr);
  int fd_;
  std::unique_ptr<Waiter> waiter_;
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> calls_{0};
  std::unique_ptr<Waiter> spare_;  // for the next connection tryAccept takes
  std::string addr_;
};

// A datagram socket as the UDP relay uses it.
class PacketConn {
public:
  virtual ~PacketConn() = default;
  // Receives one datagram (cut to buf) and its sender; blocks.
  virtual size_t readFrom(std::span<std::byte> buf, Addr& from) = 0;
  virtual void writeTo(std::span<const std::byte> buf, const Addr& to) = 0;
  // Ends the socket; blocked calls on other threads fail at once.
  virtual void Close() = 0;
  virtual std::string localAddr() const = 0;
  // Datagrams the system dropped before they could be read (its receive
  // buffer full), counted since the socket was made, as of the last read.
  virtual uint64_t drops() const { return 0; }
};

class UDPSocket final : public PacketConn {
public:
  // Binds host:port; errors read "listen udp <addr>: ...".
  static std::shared_ptr<UDPSocket> listen(const std::string& addr);
  ~UDPSocket() override;
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  size_t readFrom(std::span<std::byte> buf, Addr& from) override;
  void writeTo(std::span<const std::byte> buf, const Addr& to) override;
  void Close() override;
  std::string localAddr() const override { return addr_; }
  // Bounds readFrom; nullopt clears it.
  void setReadDeadline(stream::Deadline d);
  // The socket's bound address as an Addr, to send to it.
  Addr boundAddr() const { return bound_; }
  uint64_t drops() const override { return drops_.load(std::memory_order_relaxed); }
  // The bytes of datagrams it may queue before the system drops more
  // (listen asks for a few MiB).
  int receiveBuffer() const;

private:
  UDPSocket(int fd, Addr bound);
  int fd_;
  std::unique_ptr<Waiter> waiter_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mu_;
  stream::Deadline readDeadline_;
  Addr bound_;
  std::string addr_;
  std::atomic<uint64_t> drops_{0};
};

}  // namespace netutil
