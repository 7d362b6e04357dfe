// Parsing of ostrel-server's configuration file: see config.h.
#include "config.h"

#include <openssl/evp.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ostrel::server {
namespace {

// Reads sectioned "key = value" text into a ServerConfig, or returns a Status that names the
// failing line. Run hands each line to Section or Setting, and Setting dispatches on kind_. The
// values of a token or source gather in token_ or source_ until EndSection checks them and stores
// them in config_, which happens at the next header or in Finish. A token must therefore be
// defined above the sources that list it. IsName limits section names to a nonempty run of
// letters, digits, '_', '-' and '.'.
bool IsName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
      return false;
  }
  return true;
}

// Reads one file, line by line, into a ServerConfig; stops at the first bad line.
class Parser {
 public:
  explicit Parser(std::string name) : name_(std::move(name)) {}

  Result<ServerConfig> Run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      ++line_no_;
      line = Trim(line);
      // Comments count only at the start of a line; a '#' further on stays part of the value.
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      const Status read = line.front() == '[' ? Section(line) : Setting(line);
      if (!read.Ok()) return read;
    }
    // No header follows the last section, so it is checked and stored here.
    if (Status finished = Finish(); !finished.Ok()) return finished;
    return std::move(config_);
  }

 private:
  enum class Kind { kNone, kServer, kToken, kSource };

  // "FILE:LINE: what is wrong"
  Status Fail(const std::string& what) const {
    // EndSection and Finish change line_no_ for a while so that this message points at an earlier
    // line.
    return {kErrConfiguration, name_ + ":" + std::to_string(line_no_) + ": " + what};
  }

  Status Section(const std::string& line) {
    // The section before must be stored first, because the lines below overwrite section_name_ and
    // kind_, which CheckSection reads.
    if (Status ended = EndSection(); !ended.Ok()) return ended;
    if (line.back() != ']') return Fail("a section header must end with ']'");
    std::istringstream words(line.substr(1, line.size() - 2));
    std::string kind, name, extra;
    words >> kind >> name >> extra;
    if (!extra.empty()) return Fail("a section header has one kind and at most one name");
    section_line_ = line_no_;
    section_name_ = name;
    // [server] may appear more than once; a later value for a key replaces the earlier one.
    if (kind == "server" && name.empty()) {
      kind_ = Kind::kServer;
      return {};
    }
    if ((kind == "token" || kind == "source") && IsName(name)) {
      kind_ = kind == "token" ? Kind::kToken : Kind::kSource;
      // Earlier sections are already in config_ by now, so a lookup there finds a repeated name.
      if (kind_ == Kind::kToken ? config_.tokens.count(name) : config_.sources.count(name)) {
        return Fail(kind + " '" + name + "' is defined twice");
      }
      // Starts from a fresh value, so no token, allow line or flag carries over from the source
      // before, which was moved into config_.
      if (kind_ == Kind::kSource) source_ = SourceConfig{name, {}, {}, false, {}};
      return {};
    }
    return Fail(
        "unknown section; use [server], [token NAME] or [source NAME] (names: letters, digits, "
        "_-.)");
  }

  Status Setting(const std::string& line) {
    // Splits at the first '=' only, so a value may contain more of them: "connect = host=db" gives
    // the key "connect" and the value "host=db".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return Fail("expected 'key = value'");
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (value.empty()) return Fail("'" + key + "' has no value");
    switch (kind_) {
      case Kind::kNone:
        return Fail("a setting before any section");
      case Kind::kServer:
        return ServerSetting(key, value);
      case Kind::kToken:
        return TokenSetting(key, value);
      case Kind::kSource:
        return SourceSetting(key, value);
    }
    return {};
  }

  // Sets `to` to `value`, a whole number from `min` to `max`.
  template <typename T>
  Status Number(const std::string& value, long min, long max, T& to) const {
    long n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be used up: "80x" stops at the 'x' and is refused, and a number too
    // large for long sets ec.
    if (ec != std::errc() || end != value.data() + value.size() || n < min || n > max) {
      return Fail("'" + value + "' is not a whole number from " + std::to_string(min) + " to " +
                  std::to_string(max));
    }
    // The cast follows the range check, so a caller's min and max must themselves fit T.
    to = static_cast<T>(n);
    return {};
  }

  Status ServerSetting(const std::string& key, const std::string& value) {
    if (key == "listen") {
      config_.listen = value;
    } else if (key == "port") {
      return Number(value, 0, 65535, config_.port);
    } else if (key == "threads") {
      return Number(value, 1, 256, config_.threads);
    } else if (key == "max_request_bytes") {
      return Number(value, 1024, 1L << 32, config_.max_request_bytes);
    } else if (key == "max_queued") {
      return Number(value, 1, 1L << 20, config_.max_queued);
    } else if (key == "max_rows") {
      return Number(value, 1, 1L << 40, config_.max_rows);
    } else if (key == "timeout_seconds") {
      return Number(value, 1, 86400, config_.timeout_seconds);
    } else if (key == "header_timeout_seconds") {
      return Number(value, 1, 3600, config_.header_timeout_seconds);
    } else if (key == "backlog") {
      return Number(value, 1, 65535, config_.backlog);
    } else if (key == "statement_timeout_seconds") {
      return Number(value, 0, 86400, config_.statement_timeout_seconds);
    } else if (key == "batch_record_days") {
      return Number(value, 1, 36500, config_.batch_record_days);
    } else if (key == "certificate" || key == "private_key") {
      (key == "certificate" ? config_.certificate : config_.private_key) = value;
      // Remembered for Finish, which can tell only at the end of the text that one of the pair is
      // absent.
      tls_line_ = line_no_;
    } else {
      return Fail("unknown server setting '" + key + "'");
    }
    return {};
  }

  Status TokenSetting(const std::string& key, const std::string& value) {
    if (token_given_) return Fail("a token is given by exactly one of sha256, env or file");
    token_given_ = true;
    if (key == "sha256") return ParseHash(value);
    if (key == "env") {
      Result<std::string> token = TakeEnv(value);
      if (!token.Ok()) return token.Failure();
      // config_ receives only the hash, not the token text.
      token_ = HashToken(*token);
    } else if (key == "file") {
      std::ifstream in(value);
      std::string first;
      // Only the file's first line is used, trimmed before hashing, so a line break after the
      // token does no harm. A blank first line is refused.
      if (!in || !std::getline(in, first) || Trim(first).empty()) {
        return Fail("cannot read a token from the file " + value);
      }
      token_ = HashToken(Trim(first));
    } else {
      return Fail("unknown token setting '" + key + "'; use sha256, env or file");
    }
    return {};
  }

  // The value of the environment variable `name`, which then leaves the
  // environment: its bytes are overwritten where they were (what /proc/PID/environ
  // shows) and it is unset, so no child process inherits it.
  Result<std::string> TakeEnv(const std::string& name) const {
    char* v = std::getenv(name.c_str());
    if (!v || !*v) return Fail("the environment variable " + name + " is not set");
    // The copy must come before the overwrite, since v points into the environment itself. Each
    // variable can be taken once: a second setting that names it, or a second parse in the same
    // process, finds it not set.
    std::string value = v;
    std::memset(v, 0, value.size());
    unsetenv(name.c_str());
    return value;
  }

  // Sets token_ from its SHA-256 in hexadecimal.
  Status ParseHash(const std::string& hex) {
    if (hex.size() != 64) return Fail("sha256 must be 64 hexadecimal digits");
    for (std::size_t i = 0; i < 32; ++i) {
      const auto [end, ec] =
          std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, token_[i], 16);
      // Each pair of digits fills one byte, "ff" giving 255. The end check catches a pair such as
      // "4g", where one digit is read without an error.
      if (ec != std::errc() || end != hex.data() + 2 * i + 2) {
        return Fail("sha256 must be 64 hexadecimal digits");
      }
    }
    return {};
  }

  Status SourceSetting(const std::string& key, const std::string& value) {
    if (key == "connect" || key == "connect_env") {
      // connect and connect_env fill the same field, so either one after the other is refused.
      if (!source_.connect.empty()) return Fail("the data source's connection is given twice");
      if (key == "connect") {
        source_.connect = value;
        return {};
      }
      Result<std::string> connect = TakeEnv(value);
      if (!connect.Ok()) return connect.Failure();
      source_.connect = std::move(*connect);
    } else if (key == "tokens") {
      std::string names = value;
      // Commas become spaces, so "a, b" and "a b" name the same two tokens. Further tokens lines
      // add to the set.
      for (char& c : names)
        c = c == ',' ? ' ' : c;
      std::istringstream words(names);
      for (std::string n; words >> n;) {
        if (!config_.tokens.count(n))
          return Fail("unknown token '" + n + "'; define [token " + n + "] first");
        source_.tokens.insert(n);
      }
    } else if (key == "access") {
      if (value != "any" && value != "listed") return Fail("access is 'any' or 'listed'");
      source_.listed_only = value == "listed";
    } else if (key == "allow") {
      // Each allow line adds its whole value as one entry; unlike tokens, it is not split.
      source_.allowed.insert(value);
    } else if (key == "allow_privileged_role") {
      if (value != "yes" && value != "no") return Fail("allow_privileged_role is 'yes' or 'no'");
      source_.allow_privileged_role = value == "yes";
    } else if (key == "journal") {
      if (value != "default" && value != "wal") return Fail("journal is 'default' or 'wal'");
      source_.wal = value == "wal";
    } else {
      return Fail("unknown source setting '" + key + "'");
    }
    return {};
  }

  // Ends the section being read: its failure names the section's header line.
  Status EndSection() {
    const int line = line_no_;
    line_no_ = section_line_;
    const Status ended = CheckSection();
    kind_ = Kind::kNone;
    line_no_ = line;
    return ended;
  }

  Status CheckSection() {
    if (kind_ == Kind::kToken) {
      if (!token_given_) return Fail("token '" + section_name_ + "' needs sha256, env or file");
      config_.tokens[section_name_] = token_;
      // Lets the next token section give its own value. token_ needs no reset, because
      // CheckSection stores it only after a setting has filled it again.
      token_given_ = false;
    } else if (kind_ == Kind::kSource) {
      if (source_.connect.empty()) return Fail("source '" + section_name_ + "' needs connect");
      if (source_.tokens.empty()) return Fail("source '" + section_name_ + "' needs tokens");
      // Listed access without an allow line is refused here rather than stored with an empty list.
      if (source_.listed_only && source_.allowed.empty()) {
        return Fail("source '" + section_name_ + "' has access = listed but no allow line");
      }
      config_.sources[section_name_] = std::move(source_);
    }
    return {};
  }

  Status Finish() {
    if (Status ended = EndSection(); !ended.Ok()) return ended;
    // True when exactly one of the two is given; both or neither pass.
    if (config_.certificate.empty() != config_.private_key.empty()) {
      line_no_ = tls_line_;
      return Fail("certificate and private_key go together");
    }
    if (config_.sources.empty()) return Fail("no [source NAME] section: nothing to serve");
    return {};
  }

  std::string name_;
  int line_no_ = 0;
  ServerConfig config_;
  Kind kind_ = Kind::kNone;
  int section_line_ = 0;
  int tls_line_ = 0;
  std::string section_name_;
  TokenHash token_{};
  bool token_given_ = false;
  SourceConfig source_;
};

}  // namespace

TokenHash HashToken(const std::string& token) {
  TokenHash h{};
  unsigned int size = 0;
  // SHA-256 writes 32 bytes, so TokenHash must have room for them; ParseHash fills the same 32.
  EVP_Digest(token.data(), token.size(), h.data(), &size, EVP_sha256(), nullptr);
  return h;
}

Result<ServerConfig> ParseConfig(const std::string& text, const std::string& name) {
  return Parser(name).Run(text);
}

Result<ServerConfig> LoadConfig(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Status(kErrConfiguration, path + ": cannot open the configuration file");
  std::stringstream text;
  text << in.rdbuf();
  // The path goes along as the name that starts each "FILE:LINE:" message.
  return ParseConfig(text.str(), path);
}

}  // namespace ostrel::server
