// Test support: the throwaway PostgreSQL server, its start as an unprivileged user, and the
// keeper process that stops it and removes its folder when the test program ends.
#include "support/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace convrt::pgtest {

namespace {

// Who runs the server: this process's user, or `nobody` when that is root.
struct Identity {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Runs `argv` as `who` with `dir` as working folder, its output appended to `log`; the exit
// status, or -1 when it could not run.
int run_as(const Identity& who, const std::string& dir, const std::string& log,
           const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
      ::_exit(126);
    }
    if (who.drop &&
        (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0)) {
      ::_exit(126);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  std::string text = s.str();
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

bool append(const std::string& path, const std::string& text, bool truncate) {
  std::ofstream f(path, truncate ? std::ios::trunc : std::ios::app);
  f << text;
  f.close();
  return !f.fail();
}

std::unique_ptr<Server> g_server;
bool g_tried = false;
bool g_absent = false;
std::string g_why;
int g_keeper_pipe = -1;
pid_t g_keeper = -1;

// The keeper: waits for the end of the test program (the pipe closes, however it ends), then
// stops the server at once and removes the folder. In a session of its own and deaf to the
// signals a terminal sends, so that a kill of the test program's process group (ctest's end of
// a test past its time, a ^C) does not take it along and leave the server running.
void start_keeper(const Identity& who, const std::string& root, const std::string& bin) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid == 0) {
    ::close(fds[1]);
    (void)::setsid();  // fails only for a group leader, which a child just forked is not
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    char c = 0;
    while (true) {
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    if (std::filesystem::exists(root + "/data/postmaster.pid")) {
      run_as(who, root, "/dev/null",
             {bin + "/pg_ctl", "-D", root + "/data", "-m", "immediate", "-w", "-s", "stop"});
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ::_exit(0);
  }
  ::close(fds[0]);
  g_keeper_pipe = fds[1];
  g_keeper = pid;
}

bool exec_admin(const std::string& conninfo, const std::string& sql, std::string& error) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
    PQfinish(c);
    return false;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) error = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  return ok;
}

}  // namespace

std::string server_binaries() {
  const char* bin = std::getenv("CONVRT_PG_BIN");
  return bin != nullptr && *bin != '\0' ? bin : "/usr/lib/postgresql/15/bin";
}

Server* Server::get(std::string& why, bool& absent) {
  if (g_tried) {
    why = g_why;
    absent = g_absent;
    return g_server.get();
  }
  g_tried = true;
  const auto fail = [&](const std::string& reason) -> Server* {
    g_why = why = reason;
    absent = g_absent;
    stop_server();
    return nullptr;
  };
  const std::string bin = server_binaries();
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (::access((bin + "/" + program).c_str(), X_OK) != 0) {
      g_absent = true;
      return fail("no PostgreSQL 15 server in " + bin + " (" + program +
                  " missing): install Debian's postgresql-15 (tools/install-deps.sh does it)");
    }
  }
  Identity who;
  std::string user = "this user";
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
      // A machine without `nobody` gets a system user of our own for the server.
      run_as(Identity{}, "/", "/dev/null",
             {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
              "convrt-pg"});
      pw = ::getpwnam("convrt-pg");
    }
    if (pw == nullptr) {
      return fail(
          "running as root, and neither user nobody nor convrt-pg (useradd failed) can "
          "run the server");
    }
    who = Identity{true, pw->pw_uid, pw->pw_gid};
    user = pw->pw_name;
  }
  // Under /tmp, which every user may enter, whatever TMPDIR says; short enough for the socket.
  std::string root = "/tmp/convrt-pg-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) return fail("cannot make a folder under /tmp");
  if (who.drop && ::chown(root.c_str(), who.uid, who.gid) != 0) {
    std::filesystem::remove_all(root);
    return fail("cannot give " + root + " to user " + user);
  }
  start_keeper(who, root, bin);
  if (g_keeper < 0) {
    std::filesystem::remove_all(root);
    return fail("cannot start the process that stops the server at the end");
  }
  auto server = std::make_unique<Server>();
  server->root_ = root;
  server->socket_dir_ = root;
  const std::string data = root + "/data";
  const std::string log = root + "/setup.log";
  if (run_as(who, root, log,
             {bin + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8",
              "--locale=C", "--no-sync", "--no-instructions"}) != 0) {
    return fail("initdb failed: " + tail(log));
  }
  // Only the socket in our folder; no durability needed for a throwaway server.
  const std::string settings = "listen_addresses = ''\nunix_socket_directories = '" + root +
                               "'\nport = " + std::to_string(server->port_) +
                               "\nfsync = off\nsynchronous_commit = off\nfull_page_writes = "
                               "off\nmax_connections = 40\nlc_messages = 'C'\n";
  const std::string hba =
      "local all " + std::string(kPasswordRole) + " scram-sha-256\nlocal all all trust\n";
  if (!append(data + "/postgresql.conf", settings, false) ||
      !append(data + "/pg_hba.conf", hba, true)) {
    return fail("cannot write the server's settings in " + data);
  }
  if (run_as(who, root, log,
             {bin + "/pg_ctl", "-D", data, "-l", root + "/server.log", "-w", "-t", "60", "-s",
              "start"}) != 0) {
    return fail("pg_ctl start failed: " + tail(log) + tail(root + "/server.log"));
  }
  std::string error;
  if (!server->admin(
          "postgres",
          "CREATE ROLE " + std::string(kPasswordRole) + " LOGIN PASSWORD '" + kPassword + "'",
          error)) {
    return fail("cannot make the password role: " + error);
  }
  // The tests choose every password themselves: none from the environment or ~/.pgpass.
  ::unsetenv("PGPASSWORD");
  ::setenv("PGPASSFILE", (root + "/no-pgpass").c_str(), 1);
  std::atexit(stop_server);
  g_server = std::move(server);
  return g_server.get();
}

std::string Server::location(const std::string& user, const std::string& dbname) const {
  return "postgresql:host=" + socket_dir_ + " port=" + std::to_string(port_) + " user=" + user +
         " dbname=" + dbname;
}

std::string Server::uri(const std::string& user, const std::string& password,
                        const std::string& dbname) const {
  return "postgresql://" + user + (password.empty() ? "" : ":" + password) + "@/" + dbname +
         "?host=" + socket_dir_ + "&port=" + std::to_string(port_);
}

bool Server::admin(const std::string& dbname, const std::string& sql, std::string& error) const {
  return exec_admin(
      "host=" + socket_dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=" + dbname,
      sql, error);
}

std::string Server::new_database(const std::string& owner, std::string& error) {
  const std::string name = "t" + std::to_string(++databases_);
  if (!admin("postgres", "CREATE DATABASE " + name + " OWNER " + owner, error)) return "";
  return name;
}

void stop_server() {
  if (g_keeper_pipe >= 0) {
    ::close(g_keeper_pipe);
    g_keeper_pipe = -1;
  }
  if (g_keeper > 0) {
    int status = 0;
    while (::waitpid(g_keeper, &status, 0) < 0 && errno == EINTR) {
    }
    g_keeper = -1;
  }
  g_server.reset();
}

}  // namespace convrt::pgtest
