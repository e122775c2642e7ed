// `tavisk-host info`: what a VST3 bundle tells a host about itself.
#pragma once

#include <optional>
#include <string>

namespace quarn {

// [main thread] Loads the bundle and describes its factory (vendor, url, email, flags), every
// class (name, category, sub-categories, vendor, version, SDK version, cid, cardinality, flags)
// and, for each audio module class, an instance's buses (media, direction, name, channel count,
// type, flags) and its controller's parameters (id, title, units, step count, default normalized
// value with its display text, flags). The text ends in a newline. False with a one-line reason
// in `error` when the bundle cannot be loaded or an audio module cannot be created. With
// `className`, the factory and only the class of that name (findClassNamed); a name that is no
// class of the bundle is an error.
bool describeBundle(const std::string& bundlePath, const std::optional<std::string>& className,
                    std::string& text, std::string& error);

}  // namespace quarn
