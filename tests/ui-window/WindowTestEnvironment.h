#pragma once

class XServerConnection;

// What main hands to the tests: its own X connection, open for the whole run.
struct WindowTestEnvironment
{
    static XServerConnection* connection;
};
