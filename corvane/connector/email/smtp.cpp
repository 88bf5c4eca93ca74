/*
 * Delivers a mail by holding an SMTP conversation over one connection. SendSmtp builds the
 * message, dials, and picks one of two sequences: TLS from the first byte, or a plain start that
 * is upgraded when the server offers it. Both run greeting, login and transfer in that order on a
 * Dialogue, whose commands go through Say and Expect. The extensions from the latest EHLO reply
 * decide which later steps and parameters are used.
 */
#include "corvane/connector/email/smtp.h"

#include <algorithm>

#include "base/core/text.h"
#include "base/crypto/encoding.h"
#include "base/http/client/line_connection.h"

namespace loom::corvane::connector {
namespace {

constexpr size_t kCodeLength = 3;
constexpr size_t kMaxReplyLines = 256;

// The texts of a reply's lines, without their codes.
using ReplyLines = std::vector<std::string>;

// The client's side of one SMTP session.
class Dialogue {
 public:
  explicit Dialogue(http::LineConnection& connection) : connection_(connection) {}

  Result<void> Begin() {
    TRY(Expect("220"));
    return Hello();
  }

  // Without the offer the session goes on in the clear, and LogIn then decides whether the
  // password may be sent. After the upgrade the server is greeted again, so that extensions_ holds
  // what it offers under TLS and nothing from before.
  Result<void> SecureIfOffered() {
    if (!Offers("STARTTLS")) return {};
    TRY(Say("STARTTLS", "220"));
    TRY(connection_.StartTls());
    return Hello();
  }

  bool Offers(std::string_view extension) const {
    return std::ranges::any_of(extensions_, [&](std::string_view line) {
      // Only the keyword counts: "AUTH PLAIN LOGIN" is compared as "AUTH". A line without a space
      // is compared whole.
      return EqualFold(line.substr(0, line.find(' ')), extension);
    });
  }

  Result<void> LogIn(const SmtpAccount& account) {
    if (!connection_.encrypted() && !IsOneOf(account.host, {"localhost", "127.0.0.1", "::1"})) {
      return Error("unencrypted connection");
    }
    // PLAIN takes an authorization identity, the user name and the password, parted by NUL bytes.
    // The first is empty here, hence the leading NUL.
    const std::string plain = '\0' + account.username + '\0' + account.password;
    TRY(Say("AUTH PLAIN " + crypto::Base64Encode(plain), "235"));
    return {};
  }

  // No line of `message` begins with a dot, as it holds only headers and Base64.
  Result<void> Transmit(const Mail& mail, const std::string& message) {
    TRY(Say(fmt::format("MAIL FROM:<{}>{}{}", mail.from_address,
                        Offers("8BITMIME") ? " BODY=8BITMIME" : "",
                        Offers("SMTPUTF8") ? " SMTPUTF8" : ""),
            "250"));
    for (const std::string& recipient : mail.Recipients()) {
      // The two-digit prefix accepts 251, by which a server agrees to forward, as well as 250. Any
      // other reply ends the transfer before DATA, so nobody gets the mail.
      TRY(Say(fmt::format("RCPT TO:<{}>", recipient), "25"));
    }
    TRY(Say("DATA", "354"));
    // Say adds the last CRLF, so the data ends with CRLF, dot, CRLF. The message itself must
    // therefore come without a final line break.
    TRY(Say(message + "\r\n.", "250"));
    return {};
  }

  // The mail's fate is settled by now, whatever the server answers.
  void Quit() { std::ignore = Say("QUIT", "221"); }

 private:
  Result<void> Hello() {
    extensions_.clear();
    if (const auto lines = Say("EHLO localhost", "250")) {
      // The first line is the server's greeting, not an extension. Expect returns at least one
      // line on success, so begin() + 1 is valid.
      extensions_.assign(lines->begin() + 1, lines->end());
    } else {
      // HELO lists no extensions, so extensions_ stays empty and Offers is false for everything.
      TRY(Say("HELO localhost", "250"));
    }
    return {};
  }

  Result<ReplyLines> Say(const std::string& command, std::string_view code_prefix) {
    TRY(connection_.Write(command + "\r\n"));
    return Expect(code_prefix);
  }

  // Reads one reply, which may span lines: "250-" announces another line and "250 " is the last.
  // Only the last line's code is compared with the prefix; on a mismatch the error carries that
  // code and the texts of all the lines.
  Result<ReplyLines> Expect(std::string_view code_prefix) {
    ReplyLines lines;
    while (lines.size() < kMaxReplyLines) {
      const std::string line = TRY(connection_.ReadLine());
      // The min keeps substr in range for a line shorter than four characters, such as a bare
      // "250", whose text is then empty.
      lines.push_back(line.substr(std::min(line.size(), kCodeLength + 1)));
      if (line.size() > kCodeLength && line[kCodeLength] == '-') continue;
      if (line.starts_with(code_prefix)) return lines;
      return Errorf("{} {}", line.substr(0, kCodeLength), Join(lines, "\n"));
    }
    return Error("smtp: reply too long");
  }

  http::LineConnection& connection_;
  ReplyLines extensions_;
};

Result<void> SendOverTls(Dialogue& smtp, const SmtpAccount& account, const Mail& mail,
                         const std::string& message) {
  TRY(smtp.Begin(), "new smtp client");
  TRY(smtp.LogIn(account), "smtp auth");
  return smtp.Transmit(mail, message);
}

Result<void> SendWithStartTls(Dialogue& smtp, const SmtpAccount& account, const Mail& mail,
                              const std::string& message) {
  TRY(smtp.Begin());
  TRY(smtp.SecureIfOffered());
  // Checked after the possible upgrade, since a server may offer AUTH only under TLS.
  if (!smtp.Offers("AUTH")) return Error("smtp: server doesn't support AUTH");
  TRY(smtp.LogIn(account));
  return smtp.Transmit(mail, message);
}

Result<std::unique_ptr<http::LineConnection>> Dial(const Context& ctx, const SmtpAccount& account) {
  auto connection = http::LineConnection::Connect(ctx, account.host, account.port, account.guard);
  if (!account.implicit_tls) return connection;
  // With implicit TLS the handshake comes before any SMTP line, so even the 220 greeting is read
  // encrypted.
  TRY(connection ? (*connection)->StartTls() : Result<void>(connection.error()), "dial smtp tls");
  return connection;
}

}  // namespace

Result<void> SendSmtp(const Context& ctx, const SmtpAccount& account, const Mail& mail, Time now) {
  // Built before dialing, so a mail with a line break in an address fails without a connection,
  // and no such address reaches MAIL FROM or RCPT TO.
  const std::string message = TRY(BuildMime(mail, now));
  const auto connection = TRY(Dial(ctx, account));
  Dialogue smtp(*connection);
  auto sent = account.implicit_tls ? SendOverTls(smtp, account, mail, message)
                                   : SendWithStartTls(smtp, account, mail, message);
  // Sent after a failure too; the result kept in `sent` is what the caller gets.
  smtp.Quit();
  return sent;
}

}  // namespace loom::corvane::connector
