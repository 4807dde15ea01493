#include "net/curl/curl_camera_client.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "core/ascii.h"
#include "net/curl/curl_options.h"
#include "net/curl/tls_backend.h"

namespace orvika {
namespace {

// CURLMOPT_QUICK_EXIT (libcurl 8.20), which Debian 12's headers lack.
constexpr auto kMultiQuickExit = static_cast<CURLMoption>(CURLOPTTYPE_LONG + 21);

constexpr const char* kRequestHeaders[] = {
    "Content-Type: text/html",
    "Accept: text/html, */*",
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
};

// Sets an option libcurl must take; throws, naming it, when libcurl refuses.
template <CURLoption kOption, typename T>
void Set(CURL* easy, T value, const char* name) {
  const CURLcode rc = curl::SetOption<kOption>(easy, value);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("libcurl rejected ") + name + ": " +
                             curl_easy_strerror(rc));
}
#define ORVIKA_SET(easy, option, value) Set<option>(easy, value, #option)

// The three-digit code of a status line such as "HTTP/1.1 200 OK", or -1.
int ParseStatus(std::string_view line) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4)
    return -1;
  int code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9')
      return -1;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > space + 4 && line[space + 4] != ' ')
    return -1;
  return code;
}

// Whether line is a header called name (lower case; compared without regard
// to case, blanks before the colon allowed); its value goes to *value.
bool IsHeader(std::string_view line, std::string_view name, std::string_view* value = nullptr) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos)
    return false;
  if (!ascii::EqualsNoCase(ascii::TrimRight(line.substr(0, colon)), name))
    return false;
  if (value)
    *value = line.substr(colon + 1);
  return true;
}

bool IsSuccess(int status) {
  return status >= 200 && status <= 299;
}

// Calls take(scheme) for each authentication scheme a WWW-Authenticate value
// names: the comma-separated items (commas inside quotes do not count) whose
// first word is not a parameter ("realm=...").
template <typename Take>
void ForEachAuthScheme(std::string_view value, Take take) {
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      if (value[i] == '"')
        quoted = !quoted;
      else if (value[i] == '\\' && quoted)
        ++i;
      if (quoted || i >= value.size() || value[i] != ',')
        continue;
    }
    const std::string_view item = ascii::TrimLeft(value.substr(start, i - start));
    const std::string_view word = item.substr(0, item.find_first_of(" \t"));
    if (!word.empty() && word.find('=') == std::string_view::npos)
      take(word);
    start = i + 1;
  }
}

// "host:port" of a parsed URL, the host lower-cased as libcurl compares it.
std::string Origin(CURLU* url) {
  std::string origin;
  char* part = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    const curl::Text host(part);
    for (const char* c = host.get(); *c; ++c)
      origin += ascii::Lower(*c);
  }
  if (curl_url_get(url, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    const curl::Text port(part);
    origin += ':';
    origin += port.get();
  }
  return origin;
}

// libcurl signs a Digest answer with the URL's path percent-encoded its own
// way (bytes above 0x7f) and the query as it is; a camera checks the answer
// against its request line, so a camera with credentials gets that same
// target. Without such bytes it is the target as written.
std::string DigestTarget(CURLU* url, const std::string& target) {
  char* path = nullptr;
  if (curl_url_get(url, CURLUPART_PATH, &path, CURLU_URLENCODE) != CURLUE_OK)
    return target;
  std::string signed_target = curl::Text(path).get();
  const size_t query = target.find('?');
  if (query != std::string::npos)
    signed_target += target.substr(query);
  return signed_target;
}

}  // namespace

CurlCameraClient::CurlCameraClient(const ClientSetup& setup)
    : limits_(setup.limits),
      ca_file_(setup.ca_file),
      host_(*setup.host),
      control_(*setup.control) {}

void CurlCameraClient::Open() {
  if (multi_)
    return;
  try {
    share_.reset(curl_share_init());
    if (!share_ ||
        curl::SetOption<CURLSHOPT_SHARE>(share_.get(), CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
      throw std::runtime_error("libcurl could not make its handles");
    for (const char* line : kRequestHeaders) {
      curl_slist* grown = curl_slist_append(headers_.get(), line);
      if (!grown)
        throw std::runtime_error("out of memory building request headers");
      (void)headers_.release();
      headers_.reset(grown);
    }
    NewEasy();
    UseOrigin("");
  } catch (...) {
    Close();
    throw;
  }
}

void CurlCameraClient::Close() {
  // The easy handle first: it uses the share and the header list.
  easy_.reset();
  multi_.reset();
  share_.reset();
  headers_.reset();
  origin_.clear();
  auth_used_ = false;
  pinned_origin_ = false;
}

// A fresh easy handle with every option it carries for the client's life.
// The cookies live in the share, so they outlast the handle.
void CurlCameraClient::NewEasy() {
  curl::Easy fresh(curl_easy_init());
  if (!fresh)
    throw std::runtime_error("libcurl could not make its handles");
  easy_ = std::move(fresh);
  CURL* e = easy_.get();
  ORVIKA_SET(e, CURLOPT_SHARE, share_.get());
  ORVIKA_SET(e, CURLOPT_COOKIEFILE, "");  // in-memory cookies for the client's life
  ORVIKA_SET(e, CURLOPT_NOSIGNAL, 1L);
  ORVIKA_SET(e, CURLOPT_PROTOCOLS_STR, "http,https");
  ORVIKA_SET(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // More than one method: libcurl asks without credentials first and answers
  // only the challenge the camera makes, Digest before Basic.
  ORVIKA_SET(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST | CURLAUTH_BASIC));
  // The hook hands over OpenSSL's context; another TLS library's would be
  // misread (pinning is refused then, in FetchHttps).
  if (curl::CurlTlsBackend().openssl) {
    ORVIKA_SET(e, CURLOPT_SSL_CTX_FUNCTION, &PeerKeyRecorder::OnSslContext);
    ORVIKA_SET(e, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&peer_key_));
  }
  if (!ca_file_.empty())
    ORVIKA_SET(e, CURLOPT_CAINFO, ca_file_.c_str());
  ORVIKA_SET(e, CURLOPT_FOLLOWLOCATION, 0L);
  ORVIKA_SET(e, CURLOPT_PROXY, "");  // direct, whatever the environment says
  ORVIKA_SET(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  ORVIKA_SET(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  ORVIKA_SET(e, CURLOPT_HTTP09_ALLOWED, 0L);
  ORVIKA_SET(e, CURLOPT_PATH_AS_IS, 1L);
  ORVIKA_SET(e, CURLOPT_HTTPGET, 1L);
  ORVIKA_SET(e, CURLOPT_HTTPHEADER, headers_.get());
  // The connect limit covers name resolution too. libcurl resolves on a
  // thread of its own; a lookup stuck in the system resolver is left to end
  // by itself rather than joined, so neither that limit nor Abort() waits
  // for it.
  ORVIKA_SET(e, CURLOPT_QUICK_EXIT, 1L);
  ORVIKA_SET(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
  ORVIKA_SET(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
  ORVIKA_SET(e, CURLOPT_HEADERFUNCTION, &CurlCameraClient::OnHeader);
  ORVIKA_SET(e, CURLOPT_HEADERDATA, this);
  ORVIKA_SET(e, CURLOPT_WRITEFUNCTION, &CurlCameraClient::OnBody);
  ORVIKA_SET(e, CURLOPT_WRITEDATA, this);
  ORVIKA_SET(e, CURLOPT_ERRORBUFFER, error_buffer_);
}

void CurlCameraClient::UseOrigin(const std::string& origin) {
  if (multi_ && origin == origin_)
    return;
  pinned_origin_ = false;
  if (auth_used_) {
    // libcurl keeps the method a camera chose for later transfers and would
    // offer the next camera's credentials before it asks; a fresh handle
    // forgets it. (curl_easy_reset would too, but leaks in libcurl 7.88.)
    NewEasy();
    auth_used_ = false;
  }
  // A fresh multi handle closes the connection to the previous camera at
  // once; libcurl's own cache eviction may pick the wrong one when two
  // fetches end within the same millisecond.
  curl::Multi fresh(curl_multi_init());
  if (!fresh)
    throw std::runtime_error("libcurl could not make its handles");
  if (curl::SetOption<CURLMOPT_MAXCONNECTS>(fresh.get(), 1L) != CURLM_OK)
    throw std::runtime_error("libcurl rejected CURLMOPT_MAXCONNECTS");
  // From libcurl 8.20 names are resolved on threads of the multi handle,
  // which freeing it joins unless told not to: CURLOPT_QUICK_EXIT no longer
  // reaches them. A lookup stuck in the system resolver must not hold up the
  // move to another camera, Abort() or Close(). Older versions refuse the
  // option, and need none.
  (void)curl::SetOption<kMultiQuickExit>(fresh.get(), 1L);
  multi_.swap(fresh);
  origin_ = origin;
}

FetchResult CurlCameraClient::Fetch(const FetchTarget& target, CameraStreamSink* sink) {
  sink_ = sink;
  // What libcurl or the system refuses on the way (an option, a handle,
  // memory) fails this fetch like any other cause.
  try {
    return Start(target);
  } catch (const std::exception& e) {
    Result result;
    result.error = e.what();
    return result;
  }
}

CurlCameraClient::Result CurlCameraClient::Start(const FetchTarget& parts) {
  Result result;
  Open();
  curl::Url parsed(curl_url());
  if (!parsed)
    throw std::runtime_error("libcurl could not make a URL handle");
  // Credentials never travel in the URL: they are handed over apart, below.
  const std::string cleaned = parts.scheme + "://" + parts.host_port + parts.target;
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, cleaned.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    result.error = std::string("malformed URL: ") + curl_url_strerror(rc);
    return result;
  }
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  const std::string host_port = Origin(parsed.get());
  UseOrigin(parts.scheme + "://" + host_port);

  CURL* e = easy_.get();
  camera_ = host_port;
  plain_http_ = parts.scheme == "http";
  basic_allowed_ = !plain_http_ || digest_cameras_.count(camera_) == 0;
  ORVIKA_SET(
      e, CURLOPT_HTTPAUTH,
      static_cast<long>(basic_allowed_ ? CURLAUTH_DIGEST | CURLAUTH_BASIC : CURLAUTH_DIGEST));
  credentials_ = parts.has_credentials;
  if (credentials_) {
    auth_used_ = true;  // before: a refused password may leave the user set
    ORVIKA_SET(e, CURLOPT_USERNAME, parts.user.c_str());
    ORVIKA_SET(e, CURLOPT_PASSWORD, parts.password.c_str());
  } else {
    ORVIKA_SET(e, CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    ORVIKA_SET(e, CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
  }

  // The URL gives the path for cookie matching; the request line carries the
  // target exactly as written. The URL goes in as text, as libcurl parsed it:
  // with CURLOPT_CURLU libcurl answers a challenge with the URL of the
  // transfer before, which may be another camera.
  char* normalized = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &normalized, 0) != CURLUE_OK) {
    result.error = "malformed URL";
    return result;
  }
  const std::string full(curl::Text(normalized).get());
  const std::string target = credentials_ ? DigestTarget(parsed.get(), parts.target) : parts.target;
  ORVIKA_SET(e, CURLOPT_URL, full.c_str());
  ORVIKA_SET(e, CURLOPT_REQUEST_TARGET, target.c_str());
  UseMethod(parts);
  if (parts.scheme == "https")
    return FetchHttps(host_port);
  return Transfer();
}

// A GET with the client's usual headers, or a POST of the target's body
// with its content type in their place.
void CurlCameraClient::UseMethod(const FetchTarget& parts) {
  CURL* e = easy_.get();
  keep_error_body_ = parts.keep_error_body;
  if (parts.post_content_type.empty()) {
    ORVIKA_SET(e, CURLOPT_HTTPGET, 1L);
    ORVIKA_SET(e, CURLOPT_HTTPHEADER, headers_.get());
    post_headers_.reset();
    return;
  }
  curl::Slist lines;
  for (const std::string& line :
       {"Content-Type: " + parts.post_content_type, std::string("Accept: */*"),
        std::string(kRequestHeaders[2]), std::string("Expect:")}) {
    curl_slist* grown = curl_slist_append(lines.get(), line.c_str());
    if (!grown)
      throw std::runtime_error("out of memory building request headers");
    (void)lines.release();
    lines.reset(grown);
  }
  // libcurl copies the body, and sends it again when it answers a challenge.
  ORVIKA_SET(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(parts.post_body.size()));
  ORVIKA_SET(e, CURLOPT_COPYPOSTFIELDS, parts.post_body.c_str());
  ORVIKA_SET(e, CURLOPT_HTTPHEADER, lines.get());
  post_headers_ = std::move(lines);
}

// The system's CA store first; a camera it does not vouch for is trusted on
// first use: its key is recorded and from then on exactly that key is
// accepted.
CurlCameraClient::Result CurlCameraClient::FetchHttps(const std::string& host_port) {
  bool changed = false;
  if (pinned_origin_) {
    if (const std::optional<std::string> pin = host_.RecordedKey(host_port)) {
      Result pinned = TransferTls(pin);
      if (pinned.status != Status::CertificateChanged)
        return pinned;
      changed = true;
    }
    pinned_origin_ = false;
  }

  Result verified = TransferTls(std::nullopt);
  if (verified.status != Status::Failed || code_ != CURLE_PEER_FAILED_VERIFICATION)
    return verified;
  if (!curl::CurlTlsBackend().openssl) {
    RefusePinning(verified);
    return verified;
  }
  std::optional<std::string> pin = host_.RecordedKey(host_port);
  if (changed && pin) {
    verified.status = Status::CertificateChanged;
    verified.error = KeyChanged();
    return verified;
  }
  if (!pin) {
    if (peer_key_.Pin().empty())
      return verified;
    if (!host_.RecordKey(host_port, peer_key_.Pin())) {
      const std::string file = host_.KeyFile();
      verified.error +=
          "; its key could not be recorded in " + (file.empty() ? "a per-user folder" : file);
      return verified;
    }
    pin = peer_key_.Pin();
  }
  Result pinned = TransferTls(pin);
  pinned_origin_ = pinned.status == Status::Ok;
  return pinned;
}

// The key of a camera the CA store does not vouch for is read, and a recorded
// one compared, only through OpenSSL: with another TLS library under libcurl
// the camera is refused, saying why, never let through unchecked.
void CurlCameraClient::RefusePinning(Result& failed) {
  const curl::TlsBackend& tls = curl::CurlTlsBackend();
  const std::string why =
      "trusting a camera by its recorded key needs libcurl built with OpenSSL; this libcurl uses " +
      (tls.name.empty() ? std::string("no TLS library") : tls.name);
  static std::once_flag logged;
  std::call_once(logged, [this, &why] {
    host_.Error("https cameras that the system's CA store does not vouch for are refused: " + why);
  });
  failed.error += "; " + why;
}

CurlCameraClient::Result CurlCameraClient::TransferTls(const std::optional<std::string>& pin) {
  CURL* e = easy_.get();
  ORVIKA_SET(e, CURLOPT_SSL_VERIFYPEER, pin ? 0L : 1L);
  ORVIKA_SET(e, CURLOPT_SSL_VERIFYHOST, pin ? 0L : 2L);
  ORVIKA_SET(e, CURLOPT_PINNEDPUBLICKEY, pin ? pin->c_str() : static_cast<const char*>(nullptr));
  peer_key_.Clear();
  Result result = Transfer();
  if (pin && result.status == Status::Failed && code_ == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
    result.status = Status::CertificateChanged;
    result.error = KeyChanged();
  }
  return result;
}

std::string CurlCameraClient::KeyChanged() const {
  return "the camera's public key is not the one recorded in " + host_.KeyFile();
}

CurlCameraClient::Result CurlCameraClient::Transfer() {
  Result result;
  body_ = ByteBuffer();
  dropped_ = 0;
  status_ = 0;
  code_ = CURLE_OK;
  failure_.clear();
  error_buffer_[0] = '\0';
  splitter_.reset();
  offers_digest_ = false;
  offers_basic_ = false;
  // A stream before on this handle lifted the limits.
  ORVIKA_SET(easy_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
  ORVIKA_SET(easy_.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.max_body));

  curl::MultiMember member(multi_.get(), easy_.get());
  if (!member.Added()) {
    result.error = "libcurl could not start the transfer";
    return result;
  }

  for (;;) {
    // Leaving the loop removes the handle, which drops the connection.
    if (control_.aborted.load()) {
      body_ = ByteBuffer();
      result.status = Status::Aborted;
      return result;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_.get(), &running);
    if (mc == CURLM_OK && running == 0)
      break;
    int wait_ms = 1000;
    if (splitter_) {
      if (control_.end_stream.load()) {
        result.status = Status::Aborted;
        return result;
      }
      if (splitter_->Closed()) {
        result.error = "the camera ended the stream";
        return result;
      }
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - last_part_);
      if (quiet >= limits_.stream_stall) {
        result.error = "no picture from the stream for " +
                       std::to_string(limits_.stream_stall.count()) + " ms";
        return result;
      }
      wait_ms =
          static_cast<int>(std::min<int64_t>(wait_ms, (limits_.stream_stall - quiet).count() + 1));
    }
    if (mc == CURLM_OK) {
      curl_waitfd wake{control_.wake.Fd(), CURL_WAIT_POLLIN, 0};
      mc = curl_multi_poll(multi_.get(), &wake, 1, wait_ms, nullptr);
      if (wake.revents)
        control_.wake.Drain();
    }
    if (mc != CURLM_OK) {
      body_ = ByteBuffer();
      result.error = curl_multi_strerror(mc);
      return result;
    }
  }

  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      rc = msg->data.result;
      finished = true;
    }
  }

  code_ = rc;
  long status = 0;
  curl::GetInfo<CURLINFO_RESPONSE_CODE>(easy_.get(), &status);
  result.http_status = static_cast<int>(status);
  if (!finished) {
    result.error = "transfer ended without a result";
  } else if (!failure_.empty()) {
    result.error = failure_;
  } else if (splitter_ && rc == CURLE_OK) {
    result.error = "the camera ended the stream";
  } else if (rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = "body larger than " + std::to_string(limits_.max_body) + " bytes";
  } else if (rc != CURLE_OK) {
    result.error = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(rc);
  } else if (!IsSuccess(static_cast<int>(status))) {
    result.error = "HTTP status " + std::to_string(status);
    if (keep_error_body_)
      result.body = std::move(body_);
  } else {
    result.status = Status::Ok;
    result.body = std::move(body_);
  }
  body_ = ByteBuffer();
  return result;
}

size_t CurlCameraClient::OnHeader(char* data, size_t size, size_t count, void* self) {
  const size_t n = size * count;
  auto* client = static_cast<CurlCameraClient*>(self);
  try {
    return client->CheckHeaderLine(std::string_view(data, n)) ? n : 0;
  } catch (const std::exception& e) {
    client->Reject(e.what());
    return 0;
  }
}

void CurlCameraClient::Reject(std::string reason) {
  if (failure_.empty())
    failure_ = std::move(reason);
}

// A rejected reply is still read to its end, so that libcurl stores its
// cookies and keeps the connection. libcurl hands over whole lines and bounds
// the whole head itself, so even an over-long line leaves the stream in step.
bool CurlCameraClient::CheckHeaderLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n')
    line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  if (line.size() > limits_.max_line)
    Reject("response line longer than " + std::to_string(limits_.max_line) + " characters");
  if (ascii::StartsWithNoCase(line, "http/")) {
    status_ = ParseStatus(line);
    if (status_ < 0) {
      // Nothing says where this reply ends: the connection cannot be kept.
      Reject("malformed status line");
      return false;
    }
    splitter_.reset();
    offers_digest_ = false;
    offers_basic_ = false;
    if (keep_error_body_)
      body_.clear();  // a challenge's body before the answered request's
    if (status_ >= 100 && status_ <= 199)
      return true;  // interim, the real one follows
    // libcurl answers a challenge itself when it has credentials; a 401 that
    // stays the last reply fails the fetch by its status.
    if (status_ == 401 && credentials_)
      return true;
    const bool redirect = status_ >= 300 && status_ <= 399 && status_ != 304;
    // A kept failing body is read like a good one; the status fails it later.
    if (!IsSuccess(status_) && (!keep_error_body_ || redirect)) {
      std::string reason = "HTTP status " + std::to_string(status_);
      if (redirect)
        reason += ": redirect not followed";
      Reject(std::move(reason));
    }
    return true;
  }
  std::string_view value;
  if (status_ == 401) {
    if (line.empty())
      ChallengeDone();
    else if (IsHeader(line, "www-authenticate", &value))
      NoteChallenge(value);
    return true;
  }
  if (IsSuccess(status_) && IsHeader(line, "location"))
    Reject("HTTP status " + std::to_string(status_) + " with Location: redirect not followed");
  std::string_view content_type;
  if (sink_ && IsSuccess(status_) && IsHeader(line, "content-type", &content_type))
    StartStream(content_type);
  return true;
}

void CurlCameraClient::NoteChallenge(std::string_view value) {
  ForEachAuthScheme(value, [this](std::string_view scheme) {
    offers_digest_ = offers_digest_ || ascii::EqualsNoCase(scheme, "digest");
    offers_basic_ = offers_basic_ || ascii::EqualsNoCase(scheme, "basic");
  });
}

void CurlCameraClient::ChallengeDone() {
  if (offers_digest_)
    digest_cameras_.insert(camera_);
  // libcurl prefers Digest; offered Basic alone, it answers with Basic.
  if (plain_http_ && credentials_ && basic_allowed_ && offers_basic_ && !offers_digest_ &&
      basic_warned_.insert(camera_).second) {
    host_.Warn("camera " + camera_ +
               " asks for its password with Basic authentication over plain http: "
               "the password crosses the network readable by anyone on the way");
  }
}

void CurlCameraClient::StartStream(std::string_view content_type) {
  const std::optional<std::string> boundary = MixedReplaceBoundary(content_type);
  if (!boundary)
    return;
  splitter_.emplace(*boundary, limits_.max_body, limits_.max_line);
  last_part_ = std::chrono::steady_clock::now();
  // A healthy stream never ends: the stall rule above bounds its time, and
  // the splitter each part's size. Since libcurl 8.4 the file size limit also
  // counts the bytes that arrive, so it would end every stream after
  // max_body bytes.
  curl::SetOption<CURLOPT_TIMEOUT_MS>(easy_.get(), 0L);
  if (curl::SetOption<CURLOPT_MAXFILESIZE_LARGE>(easy_.get(), curl_off_t{0}) != CURLE_OK) {
    Reject("libcurl would not lift the body limit of a stream");
    return;
  }
  sink_->Started();
}

bool CurlCameraClient::TakeStream(const char* data, size_t n) {
  const bool ok =
      splitter_->Feed(reinterpret_cast<const uint8_t*>(data), n, [this](ByteBuffer&& part) {
        last_part_ = std::chrono::steady_clock::now();
        sink_->Part(std::move(part));
      });
  if (!ok)
    Reject(splitter_->Error());
  return ok;
}

size_t CurlCameraClient::OnBody(char* data, size_t size, size_t count, void* self) {
  const size_t n = size * count;
  auto* client = static_cast<CurlCameraClient*>(self);
  try {
    ByteBuffer& body = client->body_;
    const size_t cap = client->limits_.max_body;
    if (!IsSuccess(client->status_) && !client->keep_error_body_)
      client->Reject("HTTP status " + std::to_string(client->status_));
    if (client->splitter_ && client->failure_.empty())
      return client->TakeStream(data, n) ? n : 0;
    if (!client->failure_.empty()) {
      // Dropped, within the same cap; past it the connection is given up.
      if (n > cap - client->dropped_)
        return 0;
      client->dropped_ += n;
      return n;
    }
    if (n > cap - body.size()) {
      client->Reject("body larger than " + std::to_string(cap) + " bytes");
      return 0;
    }
    if (body.empty()) {
      curl_off_t length = -1;
      curl::GetInfo<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T>(client->easy_.get(), &length);
      if (length > 0)
        body.reserve(std::min(static_cast<size_t>(length), cap));
    }
    body.insert(body.end(), data, data + n);
    return n;
  } catch (const std::exception& e) {
    client->Reject(e.what());
    return 0;
  }
}

}  // namespace orvika
