#pragma once
// While it lives, every box the program asks for is recorded instead of shown.
#include "common/boxes.h"
#include <QList>
#include <functional>
#include <utility>

struct BoxRecorder {
    using Answer = std::function<BoxAnswer(const BoxRequest&)>;

    QList<BoxRequest> boxes; // in the order asked
    // Called with each box once it is recorded, for as long as the box is up (it may run an
    // event loop, as a real modal box does); gives the button. Unset: No to a question, OK to
    // any other box.
    Answer answer;

    explicit BoxRecorder(Answer answerWith = {}) : answer(std::move(answerWith)) {
        setBoxSeam([this](const BoxRequest& box) {
            boxes.append(box);
            if (answer)
                return answer(box);
            return box.kind == BoxKind::Question ? BoxAnswer::No : BoxAnswer::Ok;
        });
    }
    ~BoxRecorder() { setBoxSeam({}); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;
};
