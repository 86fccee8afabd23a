// Small value types of the embedded browser's interfaces.
#pragma once

struct CefPoint {
  int x = 0;
  int y = 0;
  CefPoint() = default;
  CefPoint(int x_, int y_) : x(x_), y(y_) {}
  bool operator==(const CefPoint&) const = default;
};

struct CefSize {
  int width = 0;
  int height = 0;
  CefSize() = default;
  CefSize(int w, int h) : width(w), height(h) {}
  // One side of zero or less is enough, so a 10 by 0 size is empty.
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize&) const = default;
};

struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  CefRect() = default;
  CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  void Set(int x_, int y_, int w, int h) {
    x = x_;
    y = y_;
    width = w;
    height = h;
  }
  // The right and bottom edges lie outside: x = 10 with width 5 takes px 10 to 14, so two
  // rectangles side by side never both hold a point. An empty rectangle holds none.
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const CefRect&) const = default;
};

struct CefInsets {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  CefInsets() = default;
  // The vertical inset comes first in each pair, unlike the x, y order of CefRect.
  CefInsets(int t, int l, int b, int r) : top(t), left(l), bottom(b), right(r) {}
  bool operator==(const CefInsets&) const = default;
};
