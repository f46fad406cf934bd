// Test helper for programs that draw offscreen through OSMesa: a context over
// a small RGBA buffer whose scene maps object x, y in [0, size] onto the
// pixels and shows z in [-100, 100], and a recorder of the lines and points
// OpenGL is sent (feedback mode), in object coordinates.
//
// Header only: only the programs that link OSMesa (each includes
// <GL/osmesa.h> itself) may use it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <GL/gl.h>
#include <GL/osmesa.h>

#include "draw_recorder.h"

class OffscreenGl : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr double kDepth = 100.0;

  void SetUp() override {
    context_ = OSMesaCreateContextExt(OSMESA_RGBA, 16, 0, 0, nullptr);
    ASSERT_NE(context_, nullptr);
    buffer_.assign(kSize * kSize * 4, 0);
    ASSERT_TRUE(OSMesaMakeCurrent(context_, buffer_.data(), GL_UNSIGNED_BYTE, kSize, kSize));
    // Without OSMesa ahead of libGL on the link line the calls go nowhere.
    ASSERT_NE(glGetString(GL_RENDERER), nullptr) << "gl* calls do not reach OSMesa";
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kSize, 0, kSize, -kDepth, kDepth);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  void TearDown() override {
    if (context_ == nullptr) return;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glFinish();
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);  // Mesa must not destroy the current context
    OSMesaDestroyContext(context_);
  }

  // The red, green and blue bytes of pixel (x, y).
  static std::vector<int> Pixel(int x, int y) {
    GLubyte rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
  }

  // The lines ("GlLine") and points ("GlPoint") that draw() sends to OpenGL,
  // in object coordinates rounded to 1/64 (the feedback is in floats).
  template <class Draw>
  static std::vector<DrawRecord> Feedback(Draw draw) {
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    EXPECT_GE(used, 0) << "feedback buffer too small";
    std::vector<DrawRecord> records;
    for (GLint i = 0; i < used;) {
      const auto token = static_cast<GLenum>(buffer[i++]);
      const int count = token == GL_POINT_TOKEN ? 1 : 2;
      DrawRecord record{count == 1 ? "GlPoint" : "GlLine", kDrawNoColor, {}};
      if (token != GL_POINT_TOKEN && token != GL_LINE_TOKEN && token != GL_LINE_RESET_TOKEN) {
        ADD_FAILURE() << "unexpected feedback token " << token;
        break;
      }
      for (int k = 0; k < count; ++k, i += 3) {
        record.points.push_back({Round(buffer[i]), Round(buffer[i + 1]), Round(kDepth * (1.0 - 2.0 * buffer[i + 2]))});
      }
      records.push_back(record);
    }
    return records;
  }

 private:
  static double Round(double value) { return std::round(value * 64.0) / 64.0; }

  OSMesaContext context_ = nullptr;
  std::vector<GLubyte> buffer_;
};
