#pragma once
// The fake ONVIF camera as its checks and onvif-util's see it: a named camera
// with a main stream (and a snapshot) and a sub stream.

#include "fake_onvif_camera.h"

namespace orvika::test {

inline FakeOnvifOptions TwoProfiles() {
  FakeOnvifOptions o;
  o.name = "Front door";
  o.hardware = "FakeCam";
  o.profiles = {
      {"main", "Main stream", 1920, 1080, "H264", "rtsp://127.0.0.1:8554/main",
       "http://127.0.0.1:8080/snapshot.jpg"},
      {"sub", "Sub stream", 640, 360, "H264", "rtsp://127.0.0.1:8554/sub", ""},
  };
  return o;
}

}  // namespace orvika::test
