// The Gaussian-weighted means of the SNR equalisation: each smoothed pixel has
// its own window of weights exp((dx^2 + dy^2) * beta) over dx, dy = -R .. R
// (clipped to the plane), taken rows outer, columns inner, both ascending, the
// sum truncated toward zero after every tap and divided by the sum of the
// weights at the end. Each distinct squared distance's weight is computed once
// per pixel; neighbouring pixels of one row are summed in lockstep where their
// windows lie inside the plane, with the same products, sums and truncations
// as one pixel at a time, so the results are the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/vib.h"

struct Velmora_SNR_Window {
  double beta;
  int32_t radius;
};

// Smooths the rows of one worker's band of a plane.
class Velmora_SNR_RowSmoother {
 public:
  // Pixels of a row summed in lockstep.
  static constexpr int kLaneCount = 16;
  // The widest window summed in lockstep.
  static constexpr int32_t kLaneRadius = 32;

  // src: the plane (width x height, stride samples per row).
  Velmora_SNR_RowSmoother(const Velmora_VIB_Sample* src, int32_t width, int32_t height, int32_t stride);

  // Writes dstRow[x] for every x of row y with live[x] != 0, the mean over
  // windows[x]; other samples are left alone.
  void Row(int32_t y, const Velmora_SNR_Window* windows, const uint8_t* live, Velmora_VIB_Sample* dstRow);

  // The mean of one pixel's window, one tap at a time.
  Velmora_VIB_Sample One(int32_t x, int32_t y, const Velmora_SNR_Window& win);

 private:
  // A run of kLaneCount pixels summed in lockstep, the widest window among
  // them R; radius[l] is lane l's (-1: the pixel is left alone), shares the
  // lanes that take the weights of the lane before them, table the offset of
  // its weights by (distance, lane) in tables_.
  struct Group {
    int32_t x, R;
    int32_t radius[kLaneCount];
    unsigned shares;
    size_t table;
  };
  // The row's groups are collected a chunk at a time: their new windows'
  // weights are then computed in batches of eight windows of one radius
  // (each batch computes that radius's distances only), and the chunk's
  // groups summed.
  static constexpr size_t kChunkGroups = 16;
  // Whether rows y - R .. y + R (those inside the plane) of the row being
  // smoothed can be read as doubles; the rows found so far are kept in
  // viewRows_ by yy - y + kLaneRadius, viewReach_ the widest R known to fit
  // (viewBlocked_: a wider one does not).
  bool RowsFit(int32_t y, int32_t R);
  void AddGroup(int32_t x, int32_t R, const Velmora_SNR_Window* windows, const uint8_t* live);
  void Flush(int32_t y, const Velmora_SNR_Window* windows, Velmora_VIB_Sample* dstRow);
  void ComputePending(const Velmora_SNR_Window* windows);
  const double* WeightsOf(const Velmora_SNR_Window& win);
  // out[k] = std::exp(d2[k] * beta) for the first n distinct squared distances.
  void ExpOfDistances(double beta, size_t n, double* out);

  const Velmora_VIB_Sample* src_;
  int32_t width_, height_;
  size_t stride_;
  // Weights of the last window by (|dy|, |dx|), kept while beta and R repeat.
  double beta_ = 0;
  int32_t radius_ = -1;
  std::vector<double> weights_;
  std::vector<double> distinct_;
  // The chunk's groups, their weights by (distance, lane), and the lanes
  // whose weights are still to be computed (group * kLaneCount + lane) by
  // their radius; batch_ holds one batch's weights by (distance, lane).
  std::vector<Group> groups_;
  std::vector<double> tables_;
  std::vector<std::vector<uint32_t>> pending_;
  std::vector<double> batch_;
  // A group's weights by (|dy|, |dx|, lane), on a 64-byte boundary.
  std::vector<double> laneWeightsStore_;
  // Source rows as doubles, each converted once while the lanes read it:
  // row yy in slot yy mod the slots (which hold every row a window of the
  // lanes reaches), rowOf_ the row a slot holds (-1: none), hugeAt_ whether
  // it has a sample too large for the lanes (its doubles are then not used),
  // given back in *huge.
  const double* Converted(int32_t yy, bool* huge);
  std::vector<double> rows_;
  std::vector<int32_t> rowOf_;
  std::vector<uint8_t> hugeAt_;
  int32_t viewReach_ = -1;
  bool viewBlocked_ = false;
  const double* viewRows_[2 * kLaneRadius + 1] = {};
};
