#include "app/LarkspanApp.h"

int main(int argc, char* argv[])
{
    LarkspanApp app(argc, argv);
    return app.exec();
}
