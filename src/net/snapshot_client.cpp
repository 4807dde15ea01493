#include "net/snapshot_client.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/ascii.h"
#include "core/camera_url.h"
#include "core/log.h"
#include "net/request_url.h"

namespace orvika {
namespace {

constexpr log::Channel kLog("client");

// CURLMOPT_QUICK_EXIT (libcurl 8.20), which Debian 12's headers lack.
constexpr auto kMultiQuickExit = static_cast<CURLMoption>(CURLOPTTYPE_LONG + 21);

constexpr const char* kRequestHeaders[] = {
    "Content-Type: text/html",
    "Accept: text/html, */*",
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
};

template <typename T>
void SetOption(const curl::Library& api, CURL* easy, CURLoption option, T value, const char* name) {
  const CURLcode rc = api.easy_setopt(easy, option, value);
  if (rc != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl rejected ") + name + ": " +
                             api.easy_strerror(rc));
  }
}
#define ORVIKA_SET(easy, option, value) SetOption(*api_, easy, option, value, #option)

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
std::string Origin(const curl::Library& api, CURLU* url) {
  std::string origin;
  char* part = nullptr;
  if (api.url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    for (const char* c = part; *c; ++c)
      origin += ascii::Lower(*c);
  }
  api.free(part);
  part = nullptr;
  if (api.url_get(url, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin += ':';
    origin += part;
  }
  api.free(part);
  return origin;
}

// libcurl signs a Digest answer with the URL's path percent-encoded its own
// way (bytes above 0x7f) and the query as it is; a camera checks the answer
// against its request line, so a camera with credentials gets that same
// target. Without such bytes it is the target as written.
std::string DigestTarget(const curl::Library& api, CURLU* url, const std::string& target) {
  char* path = nullptr;
  if (api.url_get(url, CURLUPART_PATH, &path, CURLU_URLENCODE) != CURLUE_OK)
    return target;
  std::string signed_target = path;
  api.free(path);
  const size_t query = target.find('?');
  if (query != std::string::npos)
    signed_target += target.substr(query);
  return signed_target;
}

}  // namespace

SnapshotClient::SnapshotClient(const Limits& limits, Trust trust)
    : limits_(limits), ca_file_(std::move(trust.ca_file)), known_(std::move(trust.known_cameras)) {}

void SnapshotClient::Open() {
  if (multi_)
    return;
  api_ = &curl::Library::Get();
  try {
    share_.reset(api_->share_init());
    if (!share_ ||
        api_->share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
      throw std::runtime_error("libcurl could not make its handles");
    for (const char* line : kRequestHeaders) {
      curl_slist* grown = api_->slist_append(headers_.get(), line);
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

void SnapshotClient::Close() {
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
void SnapshotClient::NewEasy() {
  curl::Easy fresh(api_->easy_init());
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
  ORVIKA_SET(e, CURLOPT_SSL_CTX_FUNCTION, &PeerKeyRecorder::OnSslContext);
  ORVIKA_SET(e, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&peer_key_));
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
  ORVIKA_SET(e, CURLOPT_HEADERFUNCTION, &SnapshotClient::OnHeader);
  ORVIKA_SET(e, CURLOPT_HEADERDATA, this);
  ORVIKA_SET(e, CURLOPT_WRITEFUNCTION, &SnapshotClient::OnBody);
  ORVIKA_SET(e, CURLOPT_WRITEDATA, this);
  ORVIKA_SET(e, CURLOPT_ERRORBUFFER, error_buffer_);
}

void SnapshotClient::Abort() {
  aborted_.store(true);
  wake_.Signal();
}

void SnapshotClient::EndStream() {
  end_stream_.store(true);
  wake_.Signal();
}

void SnapshotClient::UseOrigin(const std::string& origin) {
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
  curl::Multi fresh(api_->multi_init());
  if (!fresh)
    throw std::runtime_error("libcurl could not make its handles");
  if (api_->multi_setopt(fresh.get(), CURLMOPT_MAXCONNECTS, 1L) != CURLM_OK) {
    throw std::runtime_error("libcurl rejected CURLMOPT_MAXCONNECTS");
  }
  // From libcurl 8.20 names are resolved on threads of the multi handle,
  // which freeing it joins unless told not to: CURLOPT_QUICK_EXIT no longer
  // reaches them. A lookup stuck in the system resolver must not hold up the
  // move to another camera, Abort() or Close(). Older versions refuse the
  // option, and need none.
  (void)api_->multi_setopt(fresh.get(), kMultiQuickExit, 1L);
  multi_.swap(fresh);
  origin_ = origin;
}

SnapshotClient::Result SnapshotClient::Fetch(const std::string& url, StreamSink* sink) {
  Result result;
  sink_ = sink;
  end_stream_.store(false);
  if (aborted_.load()) {
    result.status = Status::Aborted;
    return result;
  }

  const RequestUrl parts = SplitRequestUrl(url);
  if (parts.scheme != "http" && parts.scheme != "https") {
    result.error = "unsupported scheme \"" + parts.scheme + "\": only http and https";
    return result;
  }
  const CameraUrl camera = ParseCameraUrl(url);

  try {
    Open();
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  const curl::Library& api = *api_;
  curl::Url parsed(api.url());
  if (!parsed)
    throw std::runtime_error("libcurl could not make a URL handle");
  // Credentials never travel in the URL: they are handed over apart, below.
  const std::string cleaned = parts.scheme + "://" + camera.host_port + parts.target;
  const CURLUcode rc = api.url_set(parsed.get(), CURLUPART_URL, cleaned.c_str(), CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) {
    result.error = std::string("malformed URL: ") + api.url_strerror(rc);
    return result;
  }
  api.url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  api.url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  api.url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  const std::string host_port = Origin(api, parsed.get());
  UseOrigin(parts.scheme + "://" + host_port);

  CURL* e = easy_.get();
  camera_ = host_port;
  plain_http_ = parts.scheme == "http";
  basic_allowed_ = !plain_http_ || digest_cameras_.count(camera_) == 0;
  ORVIKA_SET(
      e, CURLOPT_HTTPAUTH,
      static_cast<long>(basic_allowed_ ? CURLAUTH_DIGEST | CURLAUTH_BASIC : CURLAUTH_DIGEST));
  credentials_ = camera.has_credentials;
  if (credentials_) {
    ORVIKA_SET(e, CURLOPT_USERNAME, camera.user.c_str());
    ORVIKA_SET(e, CURLOPT_PASSWORD, camera.password.c_str());
    auth_used_ = true;
  } else {
    ORVIKA_SET(e, CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    ORVIKA_SET(e, CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
  }

  // The URL gives the path for cookie matching; the request line carries the
  // target exactly as written. The URL goes in as text, as libcurl parsed it:
  // with CURLOPT_CURLU libcurl answers a challenge with the URL of the
  // transfer before, which may be another camera.
  char* normalized = nullptr;
  if (api.url_get(parsed.get(), CURLUPART_URL, &normalized, 0) != CURLUE_OK) {
    result.error = "malformed URL";
    return result;
  }
  const std::string full(normalized);
  api.free(normalized);
  const std::string target =
      credentials_ ? DigestTarget(api, parsed.get(), parts.target) : parts.target;
  ORVIKA_SET(e, CURLOPT_URL, full.c_str());
  ORVIKA_SET(e, CURLOPT_REQUEST_TARGET, target.c_str());
  if (parts.scheme == "https")
    return FetchHttps(host_port);
  return Transfer();
}

// The system's CA store first; a camera it does not vouch for is trusted on
// first use: its key is recorded and from then on exactly that key is
// accepted.
SnapshotClient::Result SnapshotClient::FetchHttps(const std::string& host_port) {
  bool changed = false;
  if (pinned_origin_) {
    if (const std::optional<std::string> pin = known_.Lookup(host_port)) {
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
  std::optional<std::string> pin = known_.Lookup(host_port);
  if (changed && pin) {
    verified.status = Status::CertificateChanged;
    verified.error = "the camera's public key is not the one recorded in " + known_.File().string();
    return verified;
  }
  if (!pin) {
    if (peer_key_.Pin().empty())
      return verified;
    if (!known_.Record(host_port, peer_key_.Pin())) {
      verified.error +=
          "; its key could not be recorded in " +
          (known_.File().empty() ? std::string("a per-user folder") : known_.File().string());
      return verified;
    }
    pin = peer_key_.Pin();
  }
  Result pinned = TransferTls(pin);
  pinned_origin_ = pinned.status == Status::Ok;
  return pinned;
}

SnapshotClient::Result SnapshotClient::TransferTls(const std::optional<std::string>& pin) {
  CURL* e = easy_.get();
  ORVIKA_SET(e, CURLOPT_SSL_VERIFYPEER, pin ? 0L : 1L);
  ORVIKA_SET(e, CURLOPT_SSL_VERIFYHOST, pin ? 0L : 2L);
  ORVIKA_SET(e, CURLOPT_PINNEDPUBLICKEY, pin ? pin->c_str() : static_cast<const char*>(nullptr));
  peer_key_.Clear();
  Result result = Transfer();
  if (pin && result.status == Status::Failed && code_ == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
    result.status = Status::CertificateChanged;
    result.error = "the camera's public key is not the one recorded in " + known_.File().string();
  }
  return result;
}

SnapshotClient::Result SnapshotClient::Transfer() {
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

  const curl::Library& api = *api_;
  curl::MultiMember member(api, multi_.get(), easy_.get());
  if (!member.Added()) {
    result.error = "libcurl could not start the transfer";
    return result;
  }

  for (;;) {
    // Leaving the loop removes the handle, which drops the connection.
    if (aborted_.load()) {
      body_ = ByteBuffer();
      result.status = Status::Aborted;
      return result;
    }
    int running = 0;
    CURLMcode mc = api.multi_perform(multi_.get(), &running);
    if (mc == CURLM_OK && running == 0)
      break;
    int wait_ms = 1000;
    if (splitter_) {
      if (end_stream_.load()) {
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
      curl_waitfd wake{wake_.Fd(), CURL_WAIT_POLLIN, 0};
      mc = api.multi_poll(multi_.get(), &wake, 1, wait_ms, nullptr);
      if (wake.revents)
        wake_.Drain();
    }
    if (mc != CURLM_OK) {
      body_ = ByteBuffer();
      result.error = api.multi_strerror(mc);
      return result;
    }
  }

  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = api.multi_info_read(multi_.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      rc = msg->data.result;
      finished = true;
    }
  }

  code_ = rc;
  long status = 0;
  api.easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!finished) {
    result.error = "transfer ended without a result";
  } else if (!failure_.empty()) {
    result.error = failure_;
  } else if (splitter_ && rc == CURLE_OK) {
    result.error = "the camera ended the stream";
  } else if (rc == CURLE_FILESIZE_EXCEEDED) {
    result.error = "body larger than " + std::to_string(limits_.max_body) + " bytes";
  } else if (rc != CURLE_OK) {
    result.error = error_buffer_[0] ? error_buffer_ : api.easy_strerror(rc);
  } else if (!IsSuccess(static_cast<int>(status))) {
    result.error = "HTTP status " + std::to_string(status);
  } else {
    result.status = Status::Ok;
    result.body = std::move(body_);
  }
  body_ = ByteBuffer();
  return result;
}

size_t SnapshotClient::OnHeader(char* data, size_t size, size_t count, void* self) {
  const size_t n = size * count;
  auto* client = static_cast<SnapshotClient*>(self);
  try {
    return client->CheckHeaderLine(std::string_view(data, n)) ? n : 0;
  } catch (const std::exception& e) {
    client->Reject(e.what());
    return 0;
  }
}

void SnapshotClient::Reject(std::string reason) {
  if (failure_.empty())
    failure_ = std::move(reason);
}

// A rejected reply is still read to its end, so that libcurl stores its
// cookies and keeps the connection. libcurl hands over whole lines and bounds
// the whole head itself, so even an over-long line leaves the stream in step.
bool SnapshotClient::CheckHeaderLine(std::string_view line) {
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
    if (status_ >= 100 && status_ <= 199)
      return true;  // interim, the real one follows
    // libcurl answers a challenge itself when it has credentials; a 401 that
    // stays the last reply fails the fetch by its status.
    if (status_ == 401 && credentials_)
      return true;
    if (!IsSuccess(status_)) {
      std::string reason = "HTTP status " + std::to_string(status_);
      if (status_ >= 300 && status_ <= 399 && status_ != 304)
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

void SnapshotClient::NoteChallenge(std::string_view value) {
  ForEachAuthScheme(value, [this](std::string_view scheme) {
    offers_digest_ = offers_digest_ || ascii::EqualsNoCase(scheme, "digest");
    offers_basic_ = offers_basic_ || ascii::EqualsNoCase(scheme, "basic");
  });
}

void SnapshotClient::ChallengeDone() {
  if (offers_digest_)
    digest_cameras_.insert(camera_);
  // libcurl prefers Digest; offered Basic alone, it answers with Basic.
  if (plain_http_ && credentials_ && basic_allowed_ && offers_basic_ && !offers_digest_ &&
      basic_warned_.insert(camera_).second) {
    kLog.Warn("camera ", camera_,
              " asks for its password with Basic authentication over plain http: "
              "the password crosses the network readable by anyone on the way");
  }
}

void SnapshotClient::StartStream(std::string_view content_type) {
  const std::optional<std::string> boundary = MixedReplaceBoundary(content_type);
  if (!boundary)
    return;
  splitter_.emplace(*boundary, limits_.max_body, limits_.max_line);
  last_part_ = std::chrono::steady_clock::now();
  // A healthy stream never ends: the stall rule above bounds its time, and
  // the splitter each part's size. Since libcurl 8.4 the file size limit also
  // counts the bytes that arrive, so it would end every stream after
  // max_body bytes.
  api_->easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, 0L);
  if (api_->easy_setopt(easy_.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t{0}) != CURLE_OK) {
    Reject("libcurl would not lift the body limit of a stream");
    return;
  }
  sink_->Started();
}

bool SnapshotClient::TakeStream(const char* data, size_t n) {
  const bool ok =
      splitter_->Feed(reinterpret_cast<const uint8_t*>(data), n, [this](ByteBuffer&& part) {
        last_part_ = std::chrono::steady_clock::now();
        sink_->Part(std::move(part));
      });
  if (!ok)
    Reject(splitter_->Error());
  return ok;
}

size_t SnapshotClient::OnBody(char* data, size_t size, size_t count, void* self) {
  const size_t n = size * count;
  auto* client = static_cast<SnapshotClient*>(self);
  try {
    ByteBuffer& body = client->body_;
    const size_t cap = client->limits_.max_body;
    if (!IsSuccess(client->status_))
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
      client->api_->easy_getinfo(client->easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
