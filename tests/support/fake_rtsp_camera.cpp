#include "fake_rtsp_camera.h"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvika::test {
namespace {

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind a loopback socket");
  return fd;
}

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
  return GST_RTSP_FILTER_REMOVE;
}

}  // namespace

FakeRtspCamera::FakeRtspCamera(int width, int height, std::string user, std::string password,
                               int port, int fps, int speed) {
  gst_init(nullptr, nullptr);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  server_ = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server_, "127.0.0.1");
  gst_rtsp_server_set_service(server_, std::to_string(port).c_str());

  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  const std::string launch =
      "( videotestsrc is-live=true horizontal-speed=" + std::to_string(speed) +
      " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
      ",framerate=" + std::to_string(fps) +
      "/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
      "rtph264pay name=pay0 pt=96 config-interval=1 )";
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  gst_rtsp_media_factory_set_shared(factory, TRUE);

  if (!user.empty()) {
    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(user.c_str(), password.c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(server_, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
  }

  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
  gst_rtsp_mount_points_add_factory(mounts, "/cam", factory);  // takes the factory
  g_object_unref(mounts);

  source_id_ = gst_rtsp_server_attach(server_, context_);
  if (source_id_ == 0)
    throw std::runtime_error("the RTSP server could not listen");
  port_ = gst_rtsp_server_get_bound_port(server_);
  thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
}

FakeRtspCamera::~FakeRtspCamera() {
  gst_rtsp_server_client_filter(server_, &RemoveClient, nullptr);
  g_main_loop_quit(loop_);
  thread_.join();
  if (GSource* source = g_main_context_find_source_by_id(context_, source_id_))
    g_source_destroy(source);
  // Let the sources of removed clients finish.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_object_unref(server_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::string FakeRtspCamera::Url(const std::string& userinfo) const {
  return "rtsp://" + (userinfo.empty() ? std::string() : userinfo + "@") +
         "127.0.0.1:" + std::to_string(port_) + "/cam";
}

HangingListener::HangingListener() : fd_(LoopbackSocket()) {
  listen(fd_, 64);
  port_ = BoundPort(fd_);
}

HangingListener::~HangingListener() {
  close(fd_);
}

int UnusedPort() {
  const int fd = LoopbackSocket();
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

}  // namespace orvika::test
