#pragma once
#include <cstdint>

#include "host_interface/plugin_state.h"

bool startPose(PluginState& s);
bool stopPose(PluginState& s);
void getDateBegin(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day);
void getTimeBegin(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
void getDateEnd(const PluginState& s, uint16_t* year, uint16_t* month, uint16_t* day);
void getTimeEnd(const PluginState& s, uint16_t* hour, uint16_t* minute, uint16_t* second, uint16_t* millisecond);
