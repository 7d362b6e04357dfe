<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ostrel::demo::DemoWindow</name>
    <message numerus="yes">
        <source>Refreshing reloads the records from the database.

%n change(s) have not been sent yet. Keep them on the fresh records (any that someone else changed meanwhile come back as conflicts to resolve), or discard them?</source>
        <translation>
            <numerusform>Refreshing reloads the records from the database.

%n change has not been sent yet. Keep it on the fresh records (if someone else changed it meanwhile, it comes back as a conflict to resolve), or discard it?</numerusform>
            <numerusform>Refreshing reloads the records from the database.

%n changes have not been sent yet. Keep them on the fresh records (any that someone else changed meanwhile come back as conflicts to resolve), or discard them?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1

%n change(s) have not been sent to the database yet. Send them now, discard them, or stay?</source>
        <translation>
            <numerusform>%1

%n change has not been sent to the database yet. Send it now, discard it, or stay?</numerusform>
            <numerusform>%1

%n changes have not been sent to the database yet. Send them now, discard them, or stay?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ostrel::demo::Status</name>
    <message numerus="yes">
        <source>%n record(s)</source>
        <translation>
            <numerusform>%n record</numerusform>
            <numerusform>%n records</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n pending change(s)</source>
        <translation>
            <numerusform>%n pending change</numerusform>
            <numerusform>%n pending changes</numerusform>
        </translation>
    </message>
</context>
</TS>
