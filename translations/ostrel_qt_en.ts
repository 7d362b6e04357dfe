<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>ostrel::ConflictPanel</name>
    <message numerus="yes">
        <source>%n conflicting row(s), %1 of them still without a choice.</source>
        <translation>
            <numerusform>%n conflicting row, %1 of them still without a choice.</numerusform>
            <numerusform>%n conflicting rows, %1 of them still without a choice.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ostrel::RestoreBar</name>
    <message numerus="yes">
        <source>%n unsaved changes from %1 —</source>
        <translation>
            <numerusform>%n unsaved change from %1 —</numerusform>
            <numerusform>%n unsaved changes from %1 —</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ostrel::PendingView</name>
    <message numerus="yes">
        <source>%n unsent change(s).</source>
        <translation>
            <numerusform>%n unsent change.</numerusform>
            <numerusform>%n unsent changes.</numerusform>
        </translation>
    </message>
</context>
</TS>
