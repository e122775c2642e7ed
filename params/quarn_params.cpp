/*
 * Converts parameter values between the normalized 0..1 scale, plain units and display text,
 * steered by each descriptor's kind, range, step and labels. paramToPlain and paramToNormalized
 * are the numeric core: paramToString uses the first to pick a label or print a number, and
 * paramFromString ends in the second unless a word or label settles the value earlier. List
 * entries are spread evenly over 0..1, so entry i of n sits at i / (n - 1).
 */
#include "params/quarn_params.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>

#include "json/json_primitives.h"

double quarn_param_normalize(const quarn_param_desc* desc, double plain) {
  return desc != nullptr ? quarn::paramToNormalized(*desc, plain) : 0.0;
}

namespace quarn {

namespace {

// Clamps to [lo, hi]; NaN gives lo.
double clampTo(double value, double lo, double hi) {
  // Negated so that NaN, which fails every comparison, takes this branch too.
  if (!(value >= lo)) {
    return lo;
  }
  return value > hi ? hi : value;
}

double clamp01(double value) {
  return clampTo(value, 0.0, 1.0);
}

// Halves go upward on both sides of zero: 2.5 gives 3, -2.5 gives -2.
double half(double value) {
  return std::floor(value + 0.5);
}

bool hasLabels(const quarn_param_desc& desc) {
  return desc.kind == kParamList && desc.labels != nullptr;
}

double continuousPlain(const quarn_param_desc& desc, double normalized) {
  double plain = desc.min + clamp01(normalized) * (desc.max - desc.min);
  // Snaps to multiples of step counted from zero: on 0..10 with step 0.5, normalized 0.33 is 3.3,
  // then 0.5 * half(6.6) = 3.5. Step 0 leaves the value unsnapped.
  if (desc.step != 0.0) {
    plain = desc.step * half(plain / desc.step);
  }
  return plain;
}

// The "C" locale for reading numbers, whatever locale the host has set.
locale_t numberLocale() {
  // Created on the first call and kept; a failed creation is kept as well, and paramFromString
  // then refuses numbers.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

int findParamByPath(const char* path) {
  if (path == nullptr) {
    return -1;
  }
  for (uint32_t i = 0; i < kParamCount; ++i) {
    if (std::strcmp(QUARN_PARAMS[i].path, path) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

double paramToPlain(const quarn_param_desc& desc, double normalized) {
  switch (desc.kind) {
    case kParamList: {
      const double last = static_cast<double>(desc.count) - 1.0;
      // With four entries last is 3, so normalized 0.5 gives half(1.5) = 2.
      double index = half(last * normalized);
      if (!(index >= 0.0)) {
        index = 0.0;
      }
      return index > last ? last : index;
    }
    case kParamToggle:
      return normalized >= 0.5 ? 1.0 : 0.0;
    default:
      return continuousPlain(desc, normalized);
  }
}

double paramToNormalized(const quarn_param_desc& desc, double plain) {
  switch (desc.kind) {
    case kParamList: {
      // One entry would make last zero and the division below 0 / 0.
      if (desc.count <= 1) {
        return 0.0;
      }
      const double last = static_cast<double>(desc.count) - 1.0;
      return clampTo(plain, 0.0, last) / last;
    }
    case kParamToggle:
      return plain == 0.0 ? 0.0 : 1.0;
    default:
      return desc.max != desc.min ? clamp01((plain - desc.min) / (desc.max - desc.min)) : 0.0;
  }
}

void paramToString(const quarn_param_desc& desc, double normalized, char16_t out[kParamStringUnits]) {
  char number[kShortestNumberMaxLength + 1];
  const char* text = "";
  if (desc.kind == kParamToggle) {
    text = normalized >= 0.5 ? "on" : "off";
  } else if (hasLabels(desc)) {
    const double index = paramToPlain(desc, normalized);
    // An empty list makes paramToPlain return -1, which must not index labels; the text stays
    // empty.
    if (index >= 0.0 && index < static_cast<double>(desc.count)) {
      const char* label = desc.labels[static_cast<size_t>(index)];
      text = label != nullptr ? label : "";
    }
  } else {
    formatShortestNumber(paramToPlain(desc, normalized), number, sizeof(number));
    text = number;
  }
  size_t length = 0;
  while (length < kParamStringUnits - 1 && text[length] != '\0') {
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended.
    out[length] = static_cast<char16_t>(static_cast<unsigned char>(text[length]));
    ++length;
  }
  out[length] = u'\0';
}

bool paramFromString(const quarn_param_desc& desc, const char16_t* text, double& normalized) {
  if (text == nullptr) {
    return false;
  }
  // At most 128 units; the first unit outside ASCII ends the text.
  char ascii[256];
  size_t length = 0;
  while (length < kParamStringUnits && text[length] != u'\0' && text[length] < 0x80) {
    ascii[length] = static_cast<char>(text[length]);
    ++length;
  }
  ascii[length] = '\0';

  if (desc.kind == kParamToggle) {
    if (std::strcmp(ascii, "on") == 0 || std::strcmp(ascii, "true") == 0) {
      normalized = 1.0;
      return true;
    }
    if (std::strcmp(ascii, "off") == 0 || std::strcmp(ascii, "false") == 0) {
      normalized = 0.0;
      return true;
    }
  } else if (hasLabels(desc)) {
    for (int32_t i = 0; i < desc.count; ++i) {
      if (desc.labels[i] != nullptr && std::strcmp(desc.labels[i], ascii) == 0) {
        normalized = desc.count > 1 ? static_cast<double>(i) / (static_cast<double>(desc.count) - 1.0) : 0.0;
        return true;
      }
    }
  }

  // Unmatched toggle and label texts arrive here too, so "2" selects list entry 2. Characters
  // after the number are ignored.
  const locale_t locale = numberLocale();
  if (locale == static_cast<locale_t>(0)) {
    return false;
  }
  char* stop = ascii;
  const double plain = strtod_l(ascii, &stop, locale);
  // Nothing read, or "nan"/"inf" and overflowing numbers: keep the old value.
  if (stop == ascii || !std::isfinite(plain)) {
    return false;
  }
  normalized = paramToNormalized(desc, plain);
  return true;
}

// Ignores the kind, so lists and toggles also map linearly onto min..max.
double paramPlainForEditor(const quarn_param_desc& desc, double normalized) {
  return continuousPlain(desc, normalized);
}

}  // namespace quarn
