/*
 * Lists sizes and subtypes with bitrates counted at 12 bits per pixel: 1280x720 at 30 gives
 * 331,776,000.
 */
#include "stream_formats.h"

namespace orvikCamera::implementation {

const std::vector<StreamFormat> StreamFormatTable = {
    {1280, 720, MFVideoFormat_NV12, 30, 1280u * 720u * 12u * 30u, "NV12"},
    {1280, 720, MFVideoFormat_I420, 30, 1280u * 720u * 12u * 30u, "I420"},
    {1920, 1080, MFVideoFormat_NV12, 30, 1920u * 1080u * 12u * 30u, "NV12"},
    {1920, 1080, MFVideoFormat_I420, 30, 1920u * 1080u * 12u * 30u, "I420"},
};

}  // namespace orvikCamera::implementation
