// The function set of one rendering. Internal to the render module.
#ifndef VTR_RENDER_ENVIRONMENT_FUNCS_H_
#define VTR_RENDER_ENVIRONMENT_FUNCS_H_

#include <optional>

#include "gotmpl/function.h"
#include "render/render.h"

namespace vtr::render {

// The functions of a rendering with `options`: RenderFuncs(), with
// secretValue, the random functions and the functions that read the clock
// bound to the environment when it is not the default one.
// REQUIRES: `options` outlives the object and the templates parsed with it.
class EnvironmentFuncs {
 public:
  explicit EnvironmentFuncs(const Options& options);
  EnvironmentFuncs(const EnvironmentFuncs&) = delete;
  EnvironmentFuncs& operator=(const EnvironmentFuncs&) = delete;

  const gotmpl::FuncMap& map() const { return own_ ? *own_ : RenderFuncs(); }

 private:
  std::optional<gotmpl::FuncMap> own_;
};

}  // namespace vtr::render

#endif  // VTR_RENDER_ENVIRONMENT_FUNCS_H_
