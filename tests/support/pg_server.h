// Test support: a throwaway PostgreSQL 15 server for one test program, in a temporary folder,
// reachable only on a Unix socket there, stopped and removed at the end.
#pragma once

#include <string>

namespace convrt::pgtest {

// Where Debian's postgresql-15 puts initdb, pg_ctl and postgres (CONVRT_PG_BIN overrides it).
std::string server_binaries();

// The role with a password (scram-sha-256 in pg_hba.conf), and its password; every other role
// logs in without one over the socket.
inline constexpr const char* kPasswordRole = "convrt_password";
inline constexpr const char* kPassword = "kennwort-7Qx2";

// The server of this test program, started by the first call: initdb and pg_ctl in a folder
// under /tmp, the server listening on a socket in that folder and on no TCP port, its superuser
// "postgres". Run as root (as CI does), the server runs as user `nobody` (PostgreSQL refuses to
// run as root; a machine without `nobody` gets a system user `convrt-pg`), which owns the
// folder. A keeper process stops the server and removes the folder
// when this process ends, however it ends (a failed test, a crash, a kill); stop_server does it
// at once. Started, it clears PGPASSWORD and points PGPASSFILE at no file, so that libpq takes
// no password the tests did not give.
class Server {
 public:
  // The server, started when it is not yet; nullptr when it cannot run, with the reason in
  // `why`; `absent` tells that the binaries are not installed (a test then skips).
  static Server* get(std::string& why, bool& absent);

  // The folder of the socket (libpq's host) and the port that names the socket.
  const std::string& socket_dir() const { return socket_dir_; }
  int port() const { return port_; }

  // A location for the archive code: "postgresql:host=DIR port=PORT user=USER dbname=DB".
  std::string location(const std::string& user, const std::string& dbname) const;
  // The same as a URI, "postgresql://USER[:PASSWORD]@/DB?host=DIR&port=PORT".
  std::string uri(const std::string& user, const std::string& password,
                  const std::string& dbname) const;

  // Runs `sql` (several statements) as the superuser in database `dbname`; false with the
  // server's message in `error`.
  bool admin(const std::string& dbname, const std::string& sql, std::string& error) const;

  // A new empty database, "t1", "t2", ..., owned by `owner` (a role that exists); "" with
  // `error` when it cannot be made.
  std::string new_database(const std::string& owner, std::string& error);

 private:
  std::string root_;  // the temporary folder
  std::string socket_dir_;
  int port_ = 5432;
  int databases_ = 0;
};

// Stops the server now (the keeper's work) when one was started.
void stop_server();

}  // namespace convrt::pgtest
