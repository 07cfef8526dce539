// The names of the wireless devices that a wireless controller's image carries firmware for, by
// the device index the image records in front of each firmware's version. An index without a
// name here shows as "???".
#pragma once

#include <cstdint>
#include <string_view>

namespace isp {

struct WirelessDeviceName {
  uint8_t index;
  std::string_view name;
};

inline constexpr WirelessDeviceName kWirelessDeviceNames[] = {
    {0, "Motion sensor"},       {1, "Door contact"},       {2, "Window contact"},
    {3, "Smoke sensor"},        {4, "Heat sensor"},        {5, "Water sensor"},
    {6, "Glass sensor"},        {7, "Shock sensor"},       {8, "Curtain sensor"},
    {9, "Outdoor sensor"},      {10, "Key fob"},           {11, "Panic button"},
    {12, "Indoor sounder"},     {13, "Outdoor sounder"},   {14, "Radio keypad"},
    {15, "Signal repeater"},    {16, "Relay module"},      {17, "Temperature sensor"},
    {18, "Gas sensor"},         {19, "Dual sensor"},       {20, "Pet-tolerant sensor"},
    {21, "Input module"},       {24, "Pendant button"},    {28, "Radio reader"},
    {38, "Mains relay"},
};

}  // namespace isp
