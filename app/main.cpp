// Nimbrel's entry point: the live-transcription gateway. It picks up the CAT software's KR2
// stream from the virtual serial port, builds the running transcript and keeps the cloud
// server's copy current. See app/Main/CorvaneToCloudApp.h for the start-up order.
#include "app/Main/CorvaneToCloudApp.h"
#if NIMBREL_WITH_WX
#include "app/Wx/WxApplication.h"
#endif

int main(int argc, char** argv) {
    nimbrel::app::CCorvaneToCloudApp app;
#if NIMBREL_WITH_WX
    // The window view, used where a display is available.
    app.SetWindowView(&nimbrel::app::wxview::RunWindowView);
#endif
    return app.InitInstance(argc, argv);
}
