// Nimbrel's entry point: the live-transcription gateway. It picks up the CAT software's KR2
// stream from the virtual serial port, builds the running transcript and keeps the cloud
// server's copy current. See app/Main/CorvaneToCloudApp.h for the start-up order.
#include "app/Main/CorvaneToCloudApp.h"

int main(int argc, char** argv) {
    nimbrel::app::CCorvaneToCloudApp app;
    // A build with a window view registers it here:
    //   app.SetWindowView(&RunWindowView);
    return app.InitInstance(argc, argv);
}
