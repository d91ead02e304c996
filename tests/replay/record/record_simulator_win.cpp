// Records the golden traces made against the camera simulator, CCD_Driver.dll beside this program.
#include "recorder.h"

void prepareDriver(const GoldenSession&) {}

int main(int argc, char** argv) { return recorderMain(GoldenDriver::Simulator, argc, argv); }
