#pragma once

#include <chrono>

namespace tovarel::http {

// How TCP keep-alive finds the dead peers of idle WebSockets: after idle seconds without traffic
// a probe, then one every interval, and the connection is dropped once probes go unanswered.
struct KeepAliveFigures {
  std::chrono::seconds idle{30};
  std::chrono::seconds interval{10};
  int probes = 3;

  // How long the last probes may stay unanswered before the connection is dropped; also how long
  // written data may stay unacknowledged (TCP_USER_TIMEOUT), never shorter, so that one lost probe
  // does not end a connection.
  std::chrono::seconds GiveUpAfter() const { return idle + interval * probes; }
};

// The figures for a new connection: the idle time spread over [30 s, 60 s), so that the probes of
// many pages opened together do not fire together.
KeepAliveFigures SpreadKeepAlive();

// Applies the figures to a connected TCP socket. False when the system refused one of them.
bool ApplyKeepAlive(int socket, const KeepAliveFigures& figures);

}  // namespace tovarel::http
