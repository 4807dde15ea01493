#pragma once
// Camera-like JPEGs for benchmarks: smooth shading with fine grain, so the
// file size and decode work resemble a real snapshot rather than flat areas
// (1920x1080 comes to about 400 KB at the default quality).

#include <cstdint>
#include <vector>

namespace orvika::bench {

std::vector<uint8_t> MakeSceneJpeg(int width, int height, int quality = 88);

}  // namespace orvika::bench
