// The shader sources: every entry point passes an independent GLSL front end in both dialects
// the back end runs on, and build failures come back with the renderers' texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fonts/font_test_support.hpp"
#include "gpu/gpu_test_support.hpp"
#include "renderer/gl_shaders.hpp"

namespace kel::renderer {
namespace {

TEST(GpuShaders, EveryEntryPointValidatesWithGlslangAsEs300AndGl330) {
  testing::ScratchDir dir;
  for (const bool es : {true, false}) {
    // Each entry is checked in both dialects with COLORSPACE set to 0, 1 and 2, since a branch the
    // preprocessor drops is not checked.
    for (const int space : {0, 1, 2}) {
      std::string files;
      for (const gl::ShaderEntry& e : gl::kShaderEntries) {
        // glslangValidator takes the shader stage from the extension. Colour space and dialect in
        // the name keep one batch from overwriting another.
        const std::string path = (dir.path() / (std::string(e.name) + "_" + std::to_string(space) + (es ? "_es" : "_330") +
                                                (e.vertex ? ".vert" : ".frag")))
                                     .string();
        // The defines go before the source because a macro only affects the text after it.
        std::ofstream(path) << gl::shader_header(es) << (e.vertex ? "#define VERTEX\n" : "#define FRAGMENT\n")
                            << "#define ENTRY_" << e.name << "\n#define COLORSPACE " << space << "\n"
                            << e.source;
        files += " '" + path + "'";
      }
      // One call checks the whole batch. The shell appends the exit status as text, so the output
      // holds both the verdict and the diagnostics.
      const std::string out = testing::run("glslangValidator" + files + " 2>&1; echo rc=$?");
      EXPECT_NE(out.find("rc=0"), std::string::npos) << (es ? "300 es" : "330") << ", colour space " << space << ":\n"
                                                    << out;
    }
  }
}

TEST(GpuShaders, BuildFailuresReportWhatFailedWithThePlatformText) {
  auto core = testing::gpu_core(8, 8);
  ASSERT_TRUE(core);
  const auto& device = core->context().gpu()->shared_device();
  // The empty #ifdef blocks name both entry points, so the failure expected here is the compile
  // error, not a missing function.
  const std::string broken = "#ifdef ENTRY_vs_main\n#endif\n#ifdef ENTRY_fs_main\n#endif\nvoid main() { nonsense; }\n";
  // Each stage is well formed alone; the vec4 output and vec3 input named value only clash at link
  // time.
  const std::string unlinkable =
      "#ifdef ENTRY_vs_main\n#endif\n#ifdef ENTRY_fs_main\n#endif\n"
      "#ifdef VERTEX\nout vec4 value;\nvoid main() { value = vec4(1.0); gl_Position = value; }\n#endif\n"
      "#ifdef FRAGMENT\nin vec3 value;\nout vec4 color;\nvoid main() { color = vec4(value, 1.0); }\n#endif\n";
  // A prefix ending in a space must be followed by the platform's own text; the others are already
  // whole messages.
  const struct {
    std::string source;
    const gl::ProgramNames* names;
    std::string prefix;
  } cases[] = {
      {broken, &gl::kQuadNames, "Failed to create shader library: "},
      {"", &gl::kQuadNames, "Failed to get vertex function: Function 'vs_main' does not exist"},
      {"#ifdef ENTRY_vs_instanced\n#endif\n", &gl::kInstancedNames,
       "Failed to get fragment function: Function 'fs_main' does not exist"},
      {"", &gl::kImageNames, "Failed to get image vertex function: Function 'image_vs_main' does not exist"},
      {"", &gl::kGridTextNames, "grid_text_vertex not found: Function 'grid_text_vertex' does not exist"},
      {unlinkable, &gl::kQuadNames, "Failed to create render pipeline state: "},
  };
  for (const auto& c : cases) {
    const gl::ProgramResult r = gl::build_program(device, c.source, *c.names);
    EXPECT_FALSE(r.program);
    EXPECT_EQ(r.error.substr(0, c.prefix.size()), c.prefix);
    // The 33 characters of "Failed to create shader library: " demand an error of at least 34,
    // while a whole message needs just its own length.
    EXPECT_GE(r.error.size(), c.prefix.size() + (c.prefix.back() == ' ' ? 1 : 0)) << "no platform text: " << r.error;
  }
}

}  // namespace
}  // namespace kel::renderer
