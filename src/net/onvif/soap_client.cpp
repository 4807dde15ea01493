/*
 * Turns one SOAP request into an HTTP POST and sorts what comes back into one of the outcome
 * kinds. Call checks for an abort and for the address, builds target, header and envelope,
 * fetches, then judges the result in a fixed order: abort, no answer, fault, good body, refusal,
 * anything else. The plugin's client is made when a call first needs it and kept for the later
 * ones, which share control_ and host_.
 */
#include "net/onvif/soap_client.h"

#include <exception>

#include "core/camera_url.h"
#include "core/log.h"
#include "net/camera_client_plugin.h"
#include "net/onvif/username_token.h"
#include "net/request_url.h"

namespace orvika::onvif {
namespace {

constexpr log::Channel kLog("onvif");

ClientLimits SoapLimits() {
  ClientLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(4000);
  limits.total_timeout = std::chrono::milliseconds(15000);
  limits.max_body = kMaxSoapReply;
  return limits;
}

}  // namespace

SoapClient::SoapClient(SoapTrust trust, FetchControl& control)
    : ca_file_(std::move(trust.ca_file)),
      host_(std::move(trust.known_cameras), kLog),
      control_(control) {}

SoapClient::~SoapClient() = default;

SoapOutcome SoapClient::Call(const std::string& url, std::string_view action, std::string_view body,
                             const SoapCredentials* credentials) {
  using Kind = SoapOutcome::Kind;
  SoapOutcome outcome;
  if (control_.aborted.load()) {
    outcome.kind = Kind::kAborted;
    return outcome;
  }
  const RequestUrl parts = SplitRequestUrl(url);
  if (parts.scheme != "http" && parts.scheme != "https") {
    // The kind stays at its default, kUnreachable.
    outcome.detail = "a service address that is not http or https: " + MaskPassword(url);
    return outcome;
  }
  const CameraUrl camera = ParseCameraUrl(url);
  FetchTarget target;
  target.scheme = parts.scheme;
  target.host_port = camera.host_port;
  target.target = parts.target;
  std::string header;
  // The credentials go out twice: in target for HTTP authentication and as a token in the
  // envelope, made anew for each call because its nonce and time must be fresh.
  if (credentials) {
    target.has_credentials = true;
    target.user = credentials->user;
    target.password = credentials->password;
    header = SecurityHeader(
        MakeUsernameToken(credentials->user, credentials->password, credentials->clock_offset));
  }
  target.post_content_type = "application/soap+xml; charset=utf-8; action=\"";
  target.post_content_type.append(action).append("\"");
  target.post_body = SoapEnvelope(header, body);
  target.keep_error_body = true;

  try {
    // If Make throws, client_ stays empty and the next call tries again.
    if (!client_)
      client_ = CameraClientPlugin::Process().Make({SoapLimits(), ca_file_, &host_, &control_});
  } catch (const std::exception& e) {
    outcome.detail = e.what();
    return outcome;
  }
  FetchResult result = client_->Fetch(target, nullptr);
  outcome.http_status = result.http_status;
  outcome.detail = result.error;
  if (result.status == FetchStatus::Aborted) {
    outcome.kind = Kind::kAborted;
    return outcome;
  }
  if (result.status == FetchStatus::CertificateChanged || result.http_status == 0) {
    outcome.kind = Kind::kUnreachable;
    return outcome;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(result.body.data()),
                               result.body.size());
  SoapReply reply = ReadSoapReply(bytes);
  // A fault is looked for before the HTTP status, since it often comes with 400, 401 or 500: a 401
  // with a fault in its body is kFault, not kRefused. This needs keep_error_body above.
  if (reply.fault) {
    outcome.kind = Kind::kFault;
    outcome.fault = std::move(reply.fault);
    outcome.detail = "SOAP fault " + outcome.fault->code;
    for (const std::string& sub : outcome.fault->subcodes)
      outcome.detail += "/" + sub;
    if (!outcome.fault->reason.empty())
      outcome.detail += ": " + outcome.fault->reason;
    return outcome;
  }
  if (result.status == FetchStatus::Ok && reply.body) {
    outcome.kind = Kind::kOk;
    outcome.body = std::move(reply.body);
    return outcome;
  }
  if (result.http_status == 401 || result.http_status == 403) {
    outcome.kind = Kind::kRefused;
    return outcome;
  }
  outcome.kind = Kind::kNotSoap;
  // Otherwise detail keeps the error the fetch reported.
  if (result.status == FetchStatus::Ok)
    outcome.detail = "the reply is no SOAP: " + reply.not_soap;
  return outcome;
}

}  // namespace orvika::onvif
