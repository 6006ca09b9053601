/*
 * Turns a failed broker connection into a cause and a sentence that tells the operator what to
 * change, using only the setup, the stage where the attempt stopped and the library's own texts.
 * describe_connect_failure tests its cases in a fixed order: a refusal, then TLS file setup, then
 * certificate verification, then a port that answers without TLS, then a plain connection closed
 * early, then any other TLS log line, and last the library text as it is. The helpers in the
 * anonymous namespace only search and format those texts, so the result depends on the arguments
 * alone.
 */
#include "mqtt/connect_failure.h"

namespace
{

// MQTT 3.1.1 CONNACK return codes of a refused login.
constexpr int kBadUserNameOrPassword = 4;
constexpr int kNotAuthorised = 5;

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The TLS library's reason, in brackets, when there is one.
std::string reason_of(std::string_view library_text, std::string_view library_log)
{
    // The log line wins over the library text because it carries the TLS library's detail. For
    // example, text "protocol error" with log "certificate verify failed" gives " (certificate
    // verify failed)". When both are empty the result is empty, so callers can append it
    // unchecked.
    std::string reason(library_log.empty() ? library_text : library_log);
    return reason.empty() ? std::string() : " (" + reason + ")";
}

// A handshake that met no TLS on the other side: the server closed the
// connection at the first bytes, or answered with something that is no TLS
// record (OpenSSL 1.1 and 3 word these differently).
bool no_tls_answer(std::string_view log)
{
    // These are substring matches, so any prefix or suffix the library adds to the log line does
    // not matter; an empty log matches none of them.
    return has(log, "unexpected eof") || has(log, "wrong version number") ||
           has(log, "packet length too long") || has(log, "record layer failure") ||
           has(log, "http request");
}

std::string port_text(const ConnectSetup &setup)
{
    return std::to_string(setup.port);
}

} // namespace

ConnectFailure describe_connect_failure(const ConnectSetup &setup, ConnectStage stage,
                                        std::string_view library_text, int refusal_code,
                                        std::string_view library_log)
{
    const std::string reason = reason_of(library_text, library_log);
    // A refusal is checked before anything about TLS, because the broker did answer, so the
    // transport worked. Codes 4 and 5 point at the credentials; other codes get the broker's own
    // text.
    if (stage == ConnectStage::refused) {
        if (refusal_code == kBadUserNameOrPassword || refusal_code == kNotAuthorised)
            return {ConnectCause::refused_login, "the broker refused the login (" +
                                                     std::string(library_text) +
                                                     "): check username and password"};
        return {ConnectCause::refused,
                "the broker refused the connection: " + std::string(library_text)};
    }
    // A failure while the TLS files were handed over means they, or the system directory, could
    // not be used. Without a ca_file the directory is the suspect, so the text names it and says
    // what to set.
    if (setup.tls && stage == ConnectStage::setup) {
        if (setup.ca_file.empty())
            return {ConnectCause::no_ca, "TLS: no ca_file is set and the system's CA directory " +
                                             std::string(setup.ca_dir) + " cannot be used" +
                                             reason +
                                             ": set ca_file to the CA that signed the "
                                             "broker's certificate"};
        return {ConnectCause::no_ca, "TLS: ca_file " + std::string(setup.ca_file) +
                                         ", cert_file or key_file cannot be used" + reason};
    }
    // Checked before the plain-port test, so that a real certificate problem is not reported as a
    // port without TLS.
    if (setup.tls && has(library_log, "certificate verify failed")) {
        if (setup.ca_file.empty())
            return {ConnectCause::untrusted_certificate,
                    "TLS: the broker's certificate is not trusted: no ca_file is set and no "
                    "CA of " +
                        std::string(setup.ca_dir) + " signed it" + reason};
        return {ConnectCause::untrusted_certificate,
                "TLS: the broker's certificate is not trusted for " + std::string(setup.host) +
                    ": ca_file " + std::string(setup.ca_file) +
                    " did not sign it, or it is not made out to " + std::string(setup.host) +
                    reason};
    }
    // With TLS, a broker that closes at once is taken as a plain port, and so is any log line that
    // no_tls_answer recognises.
    if (setup.tls && (no_tls_answer(library_log) || stage == ConnectStage::closed_early))
        return {ConnectCause::plain_port, "TLS: port " + port_text(setup) +
                                              " answers without TLS: is it a plain MQTT "
                                              "port?" +
                                              reason};
    // This is the reverse case: without TLS, an early close suggests that the port expects TLS.
    if (!setup.tls && stage == ConnectStage::closed_early)
        return {ConnectCause::tls_port, "the broker closed the connection before it answered: "
                                        "if port " +
                                            port_text(setup) + " expects TLS, set tls '1'"};
    // Any other TLS failure that has a log line is kept apart as tls_other, so it counts as its
    // own cause.
    if (setup.tls && !library_log.empty())
        return {ConnectCause::tls_other, "TLS: " + std::string(library_text) + reason};
    // Only a failure at the connect stage gets a prefix. reason_of with an empty text adds the log
    // in brackets only when there is one.
    const char *prefix = stage == ConnectStage::connect ? "cannot connect: " : "";
    return {ConnectCause::other, prefix + std::string(library_text) + reason_of({}, library_log)};
}
