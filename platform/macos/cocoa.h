// What the Cocoa shell needs beyond AppKit and Foundation, in one place.
//
// On a Mac this includes the system's CoreGraphics and defines the panel
// completion as a block. The compile check on Linux (scripts/check_macos.sh)
// builds against GNUstep, which has AppKit and Foundation but no CoreGraphics,
// and a compiler without blocks: there the few CoreGraphics calls are declared
// here, and a panel runs modally and hands its result to the same completion
// function.
#pragma once

#import <AppKit/AppKit.h>

#if defined(__APPLE__)
#include <ApplicationServices/ApplicationServices.h>
#define VELMORA_HAS_BLOCKS 1
#else
extern "C" {
typedef struct CGContext* CGContextRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGImage* CGImageRef;
typedef double CGFloat_;
struct CGRect_ {
  struct {
    CGFloat_ x, y;
  } origin;
  struct {
    CGFloat_ width, height;
  } size;
};
typedef uint32_t CGBitmapInfo;
enum { kCGImageAlphaNoneSkipFirst = 6 };
CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
void CGColorSpaceRelease(CGColorSpaceRef space);
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
void CGContextDrawImage(CGContextRef context, struct CGRect_ rect, CGImageRef image);
void CGContextFlush(CGContextRef context);
void CGContextRelease(CGContextRef context);
void CGImageRelease(CGImageRef image);
}
typedef struct CGRect_ CGRect;
inline CGRect NSRectToCGRect(NSRect r) {
  CGRect c;
  c.origin.x = r.origin.x;
  c.origin.y = r.origin.y;
  c.size.width = r.size.width;
  c.size.height = r.size.height;
  return c;
}
#define VELMORA_HAS_BLOCKS 0
#endif

// The CoreGraphics context of an AppKit graphics context.
inline CGContextRef VelmoraCGContext(NSGraphicsContext* context) {
  return context ? static_cast<CGContextRef>([context graphicsPort]) : nullptr;
}
