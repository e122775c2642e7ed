// Class IDs and texts that name the product to hosts. The processor names the controller class by
// the same ID that the factory registers it under, so both read it from here.
//
// The product identity (bundle identifier, product name, vendor, version) comes from the build's
// identity settings as the QUARN_* definitions of the processor library.
#pragma once

#include "vst3/pluginterfaces/funknown.h"

#if !defined(QUARN_BUNDLE_ID) || !defined(QUARN_PRODUCT_NAME) || !defined(QUARN_VENDOR) || \
    !defined(QUARN_VERSION_TEXT)
#error "the product identity definitions come with the tavisk_processor target"
#endif

namespace quarn {

inline constexpr const char* kBundleId = QUARN_BUNDLE_ID;
inline constexpr const char* kProductName = QUARN_PRODUCT_NAME;
inline constexpr const char* kVendorName = QUARN_VENDOR;
inline constexpr const char* kVersionText = QUARN_VERSION_TEXT;

// The four 32-bit words of each class ID, as hosts and moduleinfo.json read them.
inline constexpr Steinberg::uint32 kProcessorClassWords[4] = {0x67DFAB30, 0x68DFACC3, 0x69DFAE56, 0x6ADFAFE9};
inline constexpr Steinberg::uint32 kControllerClassWords[4] = {0x47DD6104, 0x48DD6297, 0x49DD642A,
                                                               0x4ADD65BD};

inline constexpr Steinberg::FUID kProcessorClassId(kProcessorClassWords[0], kProcessorClassWords[1],
                                                   kProcessorClassWords[2], kProcessorClassWords[3]);
inline constexpr Steinberg::FUID kControllerClassId(kControllerClassWords[0], kControllerClassWords[1],
                                                    kControllerClassWords[2], kControllerClassWords[3]);

}  // namespace quarn
