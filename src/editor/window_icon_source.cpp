// Build tool: decodes the window icon's PNGs with Qt's own reader and writes
// a C++ source that holds their pixels, premultiplied as a pixmap keeps them,
// so the program shows its icon without decoding a PNG at every start.
//
//   window_icon_source OUTPUT.cpp ICON.png...

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QImage>
#include <QImageReader>
#include <QString>

namespace {

int fail(const char* what, const char* path) {
  std::fprintf(stderr, "window_icon_source: %s: %s\n", what, path);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: window_icon_source OUTPUT.cpp ICON.png...\n", stderr);
    return 2;
  }
  std::vector<QImage> images;
  for (int i = 2; i < argc; ++i) {
    QImageReader reader(QString::fromLocal8Bit(argv[i]), "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) return fail("cannot read", argv[i]);
    if (image.width() != image.height()) return fail("not square", argv[i]);
    images.push_back(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
  std::sort(images.begin(), images.end(), [](const QImage& a, const QImage& b) { return a.width() < b.width(); });

  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return fail("cannot write", argv[1]);
  std::fputs("// Written by window_icon_source from the window icon's PNGs.\n\n", out);
  std::fputs("#include \"editor/window_icon_pixels.hpp\"\n\nnamespace tesselka {\n\nnamespace {\n\n", out);
  for (const QImage& image : images) {
    std::fprintf(out, "const std::uint32_t pixels_%d[] = {", image.width());
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) std::fprintf(out, "%s0x%08xu,", x % 8 == 0 ? "\n    " : " ", row[x]);
    }
    std::fputs("\n};\n\n", out);
  }
  std::fputs("const WindowIconImage images[] = {\n", out);
  for (const QImage& image : images) std::fprintf(out, "    {%d, pixels_%d},\n", image.width(), image.width());
  std::fputs("};\n\n}  // namespace\n\n", out);
  std::fputs("std::span<const WindowIconImage> window_icon_images() { return images; }\n\n}  // namespace tesselka\n",
             out);
  return std::fclose(out) == 0 ? 0 : fail("cannot write", argv[1]);
}
